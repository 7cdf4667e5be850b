#include "app/core/ZazizirOdaEngine.h"

#include <algorithm>
#include <chrono>

#include "Hub/HubApi.h"
#include "Hub/Progress.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/engine/TranscriptionUtilities.h"
#include "ZazizirOda/engine/ZazizirOda.h"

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

private:
    std::shared_ptr<zaziziroda::ZazizirOda> engine_;
};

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
    return zaziziroda::ZazizirOda::download(variant, downloadBase, false, repo, std::nullopt, endpoint,
                                            [progress](const hub::Progress& p) {
                                                if (progress) progress(p.fractionCompleted());
                                            });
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
