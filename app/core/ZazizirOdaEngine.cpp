#include "app/core/ZazizirOdaEngine.h"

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
