/*
 * Adapts the engine facade to the dictation core's provider interface. load() copies each field of
 * the request into a facade configuration, builds the facade and wraps it in FacadeEngine.
 * FacadeEngine's transcribe() runs the facade on one buffer of samples and merges its per-segment
 * results into one text. download() forwards to the facade's static download with the default
 * remote endpoint, reducing its progress reports to one fraction.
 */
#include "app/ui/EngineProvider.h"

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/engine/TranscriptionUtilities.h"
#include "ZazizirOda/engine/ZazizirOda.h"

namespace velmorand::ui {

namespace {

using zaziziroda::ZazizirOda;

class FacadeEngine final : public app::SpeechEngine {
public:
    explicit FacadeEngine(std::shared_ptr<ZazizirOda> engine) : engine_(std::move(engine)) {}
    std::string transcribe(const std::vector<float>& samples, const zaziziroda::DecodingOptions& options) override {
        const ZazizirOda::Results results = engine_->transcribe(samples, options);
        // The facade's results are copied into a vector of shared pointers, the form the merge
        // takes; when the merge yields nothing the text returned is empty.
        const auto merged = zaziziroda::mergeTranscriptionResults(
            std::vector<std::shared_ptr<zaziziroda::TranscriptionResult>>(results.begin(), results.end()));
        return merged ? merged->text() : std::string();
    }

private:
    std::shared_ptr<ZazizirOda> engine_;
};

}  // namespace

std::string EngineProvider::recommendedModel() {
    return ZazizirOda::recommendedModels().defaultModel;
}

std::filesystem::path EngineProvider::download(const std::string& variant, const std::filesystem::path& downloadBase,
                                               const std::string& repo, std::function<void(double)> progress) {
    return ZazizirOda::download(variant, downloadBase, false, repo, std::nullopt,
                                zaziziroda::Constants::defaultRemoteEndpoint(),
                                [progress = std::move(progress)](const hub::Progress& overall) {
                                    // An empty progress callback is allowed: the facade's reports
                                    // are then dropped.
                                    if (progress) progress(overall.fractionCompleted());
                                });
}

std::shared_ptr<app::SpeechEngine> EngineProvider::load(const app::EngineLoadRequest& request) {
    zaziziroda::ZazizirOdaConfig config;
    config.model = request.model;
    config.downloadBase = request.downloadBase;
    config.modelRepo = request.modelRepo;
    config.modelFolder = request.modelFolder.string();
    config.verbose = request.verbose;
    // Any level other than exactly "debug", the empty string included, maps to info.
    config.logLevel = request.logLevel == "debug" ? zaziziroda::Logging::LogLevel::debug
                                                  : zaziziroda::Logging::LogLevel::info;
    config.prewarm = request.prewarm;
    config.load = request.load;
    config.download = request.download;
    config.useBackgroundDownloadSession = request.useBackgroundDownloadSession;
    return std::make_shared<FacadeEngine>(std::make_shared<ZazizirOda>(config));
}

}  // namespace velmorand::ui
