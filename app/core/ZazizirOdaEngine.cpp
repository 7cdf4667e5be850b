#include "app/core/ZazizirOdaEngine.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"
#include "Hub/Progress.h"
#include "Hub/UrlError.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/engine/TranscriptionUtilities.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/base/Logger.h"
#include "platform/base/RegularFile.h"

namespace app {
namespace {

class ZazizirOdaSpeechEngine final : public SpeechEngine {
public:
    explicit ZazizirOdaSpeechEngine(std::shared_ptr<zaziziroda::ZazizirOda> engine) : engine_(std::move(engine)) {}

    std::string transcribe(const std::vector<float>& samples, const zaziziroda::DecodingOptions& options) override {
        auto results = engine_->transcribe(samples, options);
        auto merged = zaziziroda::mergeTranscriptionResults(results);
        return merged ? merged->text() : std::string();
    }

    // The whole road of a dictation, once: audio processing, log-mel, one
    // encoder window, the prompt and a few decoder steps, the tokenizer.
    // Each transcription keeps its own decoding state and the decoder's
    // cache of cross-attention keys follows the encoder output, so the pass
    // leaves nothing that a later transcription would read; what it answers
    // is dropped.
    void warmUp(const zaziziroda::DecodingOptions& options) override {
        zaziziroda::DecodingOptions pass = options;
        pass.sampleLength = 4;
        pass.temperatureFallbackCount = 0;
        pass.seed = 0;
        pass.clipTimestamps.clear();
        pass.windowClipTime = 0;  // so one second of audio is a window
        engine_->transcribe(std::vector<float>(zaziziroda::ZazizirOda::sampleRate, 0.0f), pass);
    }

private:
    std::shared_ptr<zaziziroda::ZazizirOda> engine_;
};

namespace fs = std::filesystem;

const platform::Logger kLog("com.harmelund.velmorand", "Models");

// The list of a downloaded variant's files, kept in the repository's hidden
// cache folder (which the cache checks never list as repository files).
fs::path completeListPath(const fs::path& repoFolder, const std::string& folder) {
    return repoFolder / ".cache" / "velmorand" / (folder + ".files");
}

std::vector<std::string> relativeFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& file : hub::HubApi::getFileUrls(folder)) names.push_back(file.lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Written once a download has returned: the variant is complete on disk.
void recordComplete(const fs::path& variantFolder) {
    std::string text;
    for (const auto& name : relativeFiles(variantFolder)) text += name + '\n';
    try {
        platform::replaceFileAtomically(
            completeListPath(variantFolder.parent_path(), variantFolder.filename().string()), text);
    } catch (const std::exception& e) {
        kLog.error(std::string("Cannot record the downloaded model's files: ") + e.what());
    }
}

// The variant's folder among the repository's local top-level folders, by
// the rule the download uses on the listing: the only folder whose name
// ends in the variant, or the one named exactly so, else the same after an
// "openai" narrowing.
std::optional<std::string> localVariantFolder(const fs::path& repoFolder, const std::string& variant) {
    std::vector<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(repoFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".") && entry.is_directory(error)) folders.push_back(name);
    }
    for (const std::string& glob : {"*" + variant, "*openai*" + variant}) {
        std::vector<std::string> candidates;
        for (const auto& name : folders)
            if (hub::globMatches(glob, name)) candidates.push_back(name);
        if (candidates.size() == 1) return candidates.front();
        if (std::find(candidates.begin(), candidates.end(), variant) != candidates.end()) return variant;
    }
    return std::nullopt;
}

bool isUnreachable(hub::UrlError::Code code) {
    using C = hub::UrlError::Code;
    return code == C::cannotFindHost || code == C::cannotConnectToHost || code == C::timedOut ||
           code == C::notConnectedToInternet;
}

}  // namespace

ZazizirOdaEngineProvider::ZazizirOdaEngineProvider(std::string endpoint) : endpoint_(std::move(endpoint)) {}

std::string ZazizirOdaEngineProvider::recommendedModel() {
    return zaziziroda::ZazizirOda::recommendedModels().defaultModel;
}

std::filesystem::path ZazizirOdaEngineProvider::download(const std::string& variant,
                                                         const std::filesystem::path& downloadBase,
                                                         const std::string& repo,
                                                         std::function<void(double)> progress) {
    // The endpoint is read at each download, so a changed setting applies.
    std::string endpoint = endpoint_.empty() ? zaziziroda::Constants::defaultRemoteEndpoint() : endpoint_;
    auto folder = zaziziroda::ZazizirOda::download(variant, downloadBase, false, repo, std::nullopt, endpoint,
                                                   [progress](const hub::Progress& p) {
                                                       if (progress) progress(p.fractionCompleted());
                                                   });
    recordComplete(folder);
    return folder;
}

bool ZazizirOdaEngineProvider::isHubUnreachable(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const hub::UrlError& e) {
        return isUnreachable(e.code());
    } catch (const hub::HubClientError& e) {
        // The listing wraps the transport's error as a download or network
        // error; only the transport knows whether the hub was reached.
        const auto kind = e.kind();
        if (kind != hub::HubClientError::Case::networkError && kind != hub::HubClientError::Case::downloadError)
            return false;
        return e.underlyingError() && isHubUnreachable(e.underlyingError());
    } catch (...) {
        return false;
    }
}

fs::path ZazizirOdaEngineProvider::cachedFolder(const std::string& variant, const fs::path& downloadBase,
                                                const std::string& repo) {
    hub::HubApiOptions options;
    options.downloadBase = downloadBase;
    options.useOfflineMode = true;
    const hub::HubApi hub(options);
    // Offline the snapshot downloads nothing: it checks the repository's
    // cached files against their records and digests.
    const fs::path repoFolder = hub.snapshot(hub::Repo{repo, hub::RepoType::models}, "main",
                                             std::vector<std::string>{"*" + variant + "/*"});
    const auto folder = localVariantFolder(repoFolder, variant);
    if (!folder) throw std::runtime_error("No cached folder for the model " + variant);
    const auto list = platform::readRegularFile(completeListPath(repoFolder, *folder), 1024 * 1024);
    if (list.outcome != platform::FileRead::Outcome::read)
        throw std::runtime_error("The cached model " + *folder + " was not completely downloaded");
    std::istringstream names(list.content);
    for (std::string name; std::getline(names, name);) {
        std::error_code error;
        if (!fs::is_regular_file(repoFolder / *folder / name, error))
            throw std::runtime_error("The cached model " + *folder + " lacks " + name);
    }
    return repoFolder / *folder;
}

bool ZazizirOdaEngineProvider::isModelAvailable(const std::string& variant, const std::string& repo) {
    hub::HubApiOptions options;
    options.endpoint = endpoint_.empty() ? zaziziroda::Constants::defaultRemoteEndpoint() : endpoint_;
    // A question, not a download: it must not hold the model queue long.
    options.requestTimeout = std::chrono::seconds(15);
    const hub::HubApi api(options);
    const auto files = api.getFilenames(hub::Repo{repo, hub::RepoType::models}, "main", {"*" + variant + "/*"});
    // The top-level folders named "...<variant>", as the download chooses
    // among them: the one named exactly, else the only one, else the only
    // one with "openai" in its name.
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        const std::string folder = file.substr(0, file.find('/'));
        if (folder.size() < file.size() && hub::globMatches("*" + variant, folder) &&
            std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    if (folders.size() == 1 || std::find(folders.begin(), folders.end(), variant) != folders.end()) return true;
    return std::count_if(folders.begin(), folders.end(),
                         [&](const std::string& folder) { return hub::globMatches("*openai*" + variant, folder); }) == 1;
}

std::shared_ptr<SpeechEngine> ZazizirOdaEngineProvider::load(const EngineLoadRequest& request) {
    zaziziroda::ZazizirOdaConfig config;
    config.model = request.model;
    config.downloadBase = request.downloadBase;
    config.modelRepo = request.modelRepo;
    config.modelFolder = request.modelFolder.string();
    config.verbose = request.verbose;
    config.logLevel = request.logLevel == "info" ? zaziziroda::Logging::LogLevel::info
                                                 : zaziziroda::Logging::LogLevel::debug;
    config.prewarm = request.prewarm;
    config.load = request.load;
    config.download = request.download;
    config.useBackgroundDownloadSession = request.useBackgroundDownloadSession;
    return std::make_shared<ZazizirOdaSpeechEngine>(std::make_shared<zaziziroda::ZazizirOda>(config));
}

}  // namespace app
