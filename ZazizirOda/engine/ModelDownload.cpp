// The class operations of ZazizirOda that recommend and download models.

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "Hub/HubApi.h"
#include "ZazizirOda/core/CollectionExtensions.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "ZazizirOda/core/ProcessInfo.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/ErrorDescription.h"

namespace zaziziroda {

namespace {

namespace fs = std::filesystem;

hub::HubApi makeHubApi(const std::optional<fs::path>& downloadBase, const std::optional<std::string>& token,
                       const std::optional<std::string>& endpoint, bool useBackgroundSession) {
    hub::HubApiOptions options;
    options.downloadBase = downloadBase;
    options.hfToken = token;
    // With no endpoint given, the default remote endpoint is used.
    options.endpoint = endpoint ? *endpoint : Constants::defaultRemoteEndpoint();
    options.useBackgroundSession = useBackgroundSession;
    return hub::HubApi(options);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string describeList(const std::vector<std::string>& names) {
    std::string text = "[";
    // For example, {"a", "b"} gives ["a", "b"] with each name in double quotes.
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + quoted(names[i]);
    return text + "]";
}

std::string describeRepo(const hub::Repo& repo) {
    return "Repo(id: " + quoted(repo.id) + ", type: " + std::string(hub::rawValue(repo.type)) + ")";
}

std::string describeProgress(const hub::Progress& progress) {
    std::ostringstream text;
    text << "Progress(completed: " << progress.completedUnitCount() << ", total: " << progress.totalUnitCount()
         << ", fraction: " << progress.fractionCompleted() << ")";
    return text.str();
}

// The distinct top-level folders among the listed files whose own name
// matches `folderGlob`. A file nested deeper ("x/<variant>/y") does not make
// its top-level folder a candidate.
std::vector<std::string> candidateFolders(const std::vector<std::string>& files, const std::string& folderGlob) {
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        const auto slash = file.find('/');
        // Top-level files have no folder and are skipped. "x_tiny/a/b.bin" yields "x_tiny", the
        // text before the first slash.
        if (slash == std::string::npos) continue;
        const std::string folder = file.substr(0, slash);
        if (!hub::globMatches(folderGlob, folder)) continue;
        // A linear search keeps each folder once, in the order it is first listed.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    return folders;
}

// The one folder among the candidates: the only one, or the one named
// exactly as the variant.
std::optional<std::string> chosenFolder(const std::vector<std::string>& candidates, const std::string& variant) {
    // A single candidate is accepted even if its name differs from the variant. With {"x_tiny",
    // "y_tiny"} and variant "tiny", neither equals the variant, so the result is empty.
    if (candidates.size() == 1) return candidates.front();
    if (std::find(candidates.begin(), candidates.end(), variant) != candidates.end()) return variant;
    return std::nullopt;
}

std::vector<std::string> listMatching(const hub::HubApi& hub, const hub::Repo& repo, const std::string& pattern) {
    Logging::debug("Searching for models matching " + quoted(pattern) + " in " + describeRepo(repo));
    return hub.getFilenames(repo, "main", std::vector<std::string>{pattern});
}

std::string findVariantFolder(const hub::HubApi& hub, const hub::Repo& repo, const std::string& variant) {
    const std::string pattern = "*" + variant + "/*";
    auto candidates = candidateFolders(listMatching(hub, repo, pattern), "*" + variant);
    if (auto folder = chosenFolder(candidates, variant)) return *folder;
    Logging::debug(std::string(candidates.empty() ? "No" : "Multiple") + " models found matching " + quoted(pattern));

    // Second pass, used only when the first gives no single folder. It keeps folders whose name
    // contains "openai" before the variant, and the same chosen-folder rule applies.
    const std::string narrower = "*openai*" + variant + "/*";
    candidates = candidateFolders(listMatching(hub, repo, narrower), "*openai*" + variant);
    if (auto folder = chosenFolder(candidates, variant)) return *folder;
    auto error = WhisperError::modelsUnavailable(std::string(candidates.empty() ? "No" : "Multiple") +
                                                 " models found matching " + quoted(narrower) + " in " +
                                                 describeRepo(repo));
    // The error is logged at debug level before it is thrown to the caller.
    Logging::debug(error.message());
    throw error;
}

}  // namespace

std::string ZazizirOda::deviceName() {
    // Read at each call: the machine's own model is kept by the system
    // facts, and a model set for support or tests applies from then on.
    return ProcessInfo::hwModel();
}

ModelSupport ZazizirOda::recommendedModels() {
    // deviceName is read once for the log and again for the lookup, so both reads see the current
    // hardware model.
    Logging::debug("Running " + deviceName());
    return ModelUtilities::modelSupport(deviceName());
}

ModelSupport ZazizirOda::recommendedRemoteModels(const std::string& repo, const std::optional<fs::path>& downloadBase,
                                                 const std::optional<std::string>& token,
                                                 const std::string& remoteConfigName,
                                                 const std::optional<std::string>& endpoint) {
    // The config fetch never lets an error out of its try block, so on any failure this uses the
    // fallback config's support list.
    return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint).modelSupport(deviceName());
}

ModelSupportConfig ZazizirOda::fetchModelSupportConfig(const std::string& repo,
                                                       const std::optional<fs::path>& downloadBase,
                                                       const std::optional<std::string>& token,
                                                       const std::string& remoteConfigName,
                                                       const std::optional<std::string>& endpoint) {
    Logging::debug("Searching for config file matching " + quoted(remoteConfigName) + " in " + repo);
    // Every error raised inside this block is logged and answered with the fallback config. That
    // includes the hub listing, the snapshot, the read, the JSON parse and the modelsUnavailable
    // thrown below.
    try {
        const hub::HubApi hub = makeHubApi(downloadBase, token, endpoint, false);
        const hub::Repo hubRepo{repo, hub::RepoType::models};
        const auto files = hub.getFilenames(hubRepo, "main", std::vector<std::string>{remoteConfigName});
        // No matching file is not an error, so it is logged at info level only.
        if (files.empty()) {
            Logging::info("No config files found matching " + quoted(remoteConfigName) + " in " + repo +
                          ", using fallback");
            return Constants::fallbackModelSupportConfig();
        }
        // With several matches, the first name in listing order is used.
        if (files.size() > 1) {
            Logging::info("Multiple config files found (" + std::to_string(files.size()) + "): " + describeList(files) +
                          ". Using first matching file: " + files.front());
        }
        // The listed name, not a pattern: characters such as "[" in it stand
        // for themselves.
        const fs::path folder =
            hub.snapshot(hubRepo, "main", std::vector<std::string>{hub::globEscaped(files.front())});
        // The whole file is read in binary mode into one string before parsing.
        std::ifstream in(folder / files.front(), std::ios::binary);
        if (!in) throw WhisperError::modelsUnavailable("Cannot read " + (folder / files.front()).string());
        std::ostringstream content;
        content << in.rdbuf();
        return ModelSupportConfig::fromJSONString(content.str());
    } catch (...) {
        Logging::error("Fetch model support config failed with error: " +
                       platform::describeError(std::current_exception()));
        return Constants::fallbackModelSupportConfig();
    }
}

std::vector<std::string> ZazizirOda::fetchAvailableModels(const std::string& repo,
                                                          const std::vector<std::string>& matching,
                                                          const std::optional<fs::path>& downloadBase,
                                                          const std::optional<std::string>& token,
                                                          const std::string& remoteConfigName,
                                                          const std::optional<std::string>& endpoint) {
    const ModelSupport support =
        fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint).modelSupport(deviceName());
    // The set removes names that several patterns match and orders them before formatting. An
    // empty matching list gives an empty result.
    std::set<std::string> names;
    for (const std::string& pattern : matching) {
        for (const std::string& name : zaziziroda::matching(support.supported, pattern)) names.insert(name);
    }
    return ModelUtilities::formatModelFiles({names.begin(), names.end()});
}

fs::path ZazizirOda::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                              bool useBackgroundSession, const std::string& repo,
                              const std::optional<std::string>& token, const std::optional<std::string>& endpoint,
                              const DownloadProgressCallback& progressCallback) {
    // The hub is built outside the try block, so an error while building it propagates without the
    // debug log below.
    const hub::HubApi hub = makeHubApi(downloadBase, token, endpoint, useBackgroundSession);
    const hub::Repo hubRepo{repo, hub::RepoType::models};
    try {
        const std::string folder = findVariantFolder(hub, hubRepo, variant);
        Logging::debug("Downloading model " + folder + "...");
        // Only the chosen folder: a broader pattern would also bring the
        // files of other folders whose names end in the variant. Its name is
        // a listed name, not a pattern: "[", "*" or "?" in it stand for
        // themselves.
        const fs::path snapshot = hub.snapshot(
            hubRepo, "main", std::vector<std::string>{hub::globEscaped(folder) + "/*"},
            hub::HubApi::ProgressHandler([&](const hub::Progress& progress) {
                // Each progress update is logged, then passed on only when a callback was given.
                Logging::debug(describeProgress(progress));
                if (progressCallback) progressCallback(progress);
            }));
        // The snapshot holds only the chosen folder's files, and the returned path points into
        // that folder.
        return snapshot / folder;
    } catch (const WhisperError&) {
        throw;
    } catch (...) {
        // Any other error is logged at debug level and then rethrown unchanged.
        Logging::debug("Download failed: " + platform::describeError(std::current_exception()));
        throw;
    }
}

}  // namespace zaziziroda
