/*
 * Finds a Whisper tokenizer for a model variant on disk, or else downloads it through a hub
 * client. loadTokenizer builds the hub client from the caller's folder, session and endpoint
 * choices and works out the variant repository's cache folder. It then searches candidate folders
 * for "tokenizer.json". The first folder found is tried with localTokenizer; when that answers
 * nothing, the tokenizer is fetched from the hub. Either way it is wrapped with the folder it
 * belongs to.
 */
#include "ZazizirOda/engine/TokenizerLoading.h"

#include "Hub/HubApi.h"
#include "Hub/LanguageModelConfigurationFromHub.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/PreTrainedTokenizer.h"
#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "platform/base/ErrorDescription.h"

namespace zaziziroda {

namespace {

namespace fs = std::filesystem;

// Uses the non-throwing exists, so a folder that cannot be checked counts as not holding the file;
// the first hit ends the search.
std::optional<fs::path> firstFolderWithTokenizer(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        const fs::path file = folder / "tokenizer.json";
        std::error_code error;
        const bool found = fs::exists(file, error);
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (found ? "found" : "not found"));
        if (found) {
            Logging::debug("Found local tokenizer at " + folder.string());
            return folder;
        }
    }
    Logging::debug("No tokenizer found in any local search paths");
    return std::nullopt;
}

// The tokenizer of a local folder; nothing when the folder's configuration
// cannot be read or built (after a debug line).
std::shared_ptr<WhisperTokenizer> localTokenizer(const fs::path& folder, const hub::HubApi& hub) {
    try {
        const hub::LanguageModelConfigurationFromHub configuration(folder, hub);
        const auto tokenizerConfig = configuration.tokenizerConfig();
        // A missing configuration returns nothing, so the caller falls back to downloading.
        if (!tokenizerConfig) {
            Logging::debug("Tokenizer configuration not found in local config");
            return nullptr;
        }
        auto tokenizer =
            std::make_unique<tokenizers::PreTrainedTokenizer>(*tokenizerConfig, configuration.tokenizerData(), true);
        Logging::debug("Loading tokenizer from " + folder.string());
        return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), folder);
    } catch (...) {
        Logging::debug("Error loading local tokenizer: " + platform::describeError(std::current_exception()));
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                                                const std::vector<fs::path>& additionalSearchPaths,
                                                bool useBackgroundSession, const std::optional<std::string>& endpoint) {
    const std::string repoId = ModelUtilities::tokenizerNameForVariant(variant);
    hub::HubApiOptions options;
    options.downloadBase = tokenizerFolder;
    options.useBackgroundSession = useBackgroundSession;
    options.endpoint = endpoint;
    const hub::HubApi hub(options);
    // Computed before the search because it is both the first folder searched and the folder given
    // to the downloaded tokenizer's wrapper.
    const fs::path cacheLocation = hub.localRepoLocation(hub::Repo{repoId, hub::RepoType::models});

    // Search order: cache folder, then tokenizerFolder when given, then the additional paths in
    // their order.
    std::vector<fs::path> searchFolders{cacheLocation};
    if (tokenizerFolder) searchFolders.push_back(*tokenizerFolder);
    searchFolders.insert(searchFolders.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());
    // Only the first folder holding the file is tried; if it fails to load, the hub download
    // follows rather than the next folder.
    if (const auto folder = firstFolderWithTokenizer(searchFolders)) {
        if (auto tokenizer = localTokenizer(*folder, hub)) return tokenizer;
    }

    Logging::debug("Downloading tokenizer from Hub at " + cacheLocation.string());
    // Errors from downloading or building propagate to the caller.
    auto tokenizer = tokenizers::AutoTokenizer::fromPretrained(repoId, hub, true);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), cacheLocation);
}

}  // namespace zaziziroda
