// Construction, model setup, loading, prewarming and unloading of the engine.

#include "ZazizirOda/engine/ZazizirOda.h"

#include <chrono>
#include <cstdio>

#include "ZazizirOda/audio/AudioEncoder.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/FeatureExtractor.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/engine/TokenizerLoading.h"
#include "platform/base/ErrorDescription.h"

namespace zaziziroda {

namespace {

namespace fs = std::filesystem;

// A steady clock is used so that wall-clock changes during a load cannot make the measured seconds
// jump or go negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Formats timings for log lines, rounding to two places: 1.236 becomes "1.24".
std::string twoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// The cast gives null when a stage is not backed by a WhisperMLModel, so the loading and unloading
// steps skip such stages instead of failing.
template <typename Stage>
std::shared_ptr<WhisperMLModel> asModel(const std::shared_ptr<Stage>& stage) {
    return std::dynamic_pointer_cast<WhisperMLModel>(stage);
}

}  // namespace

// Any stage the configuration leaves null gets its default implementation. The tokenizer folder
// falls back to the download base, so a tokenizer is looked for beside the downloaded models
// unless another folder is named.
ZazizirOda::ZazizirOda(const ZazizirOdaConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions{})),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig{})),
      audioProcessor_(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker_(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      voiceActivityDetector_(config.voiceActivityDetector),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession) {
    // The filters are set on whichever decoder ended up in textDecoder_, whether given or default.
    if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
    // Process-wide: the last engine built decides.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);

    // The remote config name and endpoint are always the defaults from Constants here. The
    // endpoint is kept in hubEndpoint_ for a later tokenizer download.
    ZazizirOda::setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken,
                            config.modelFolder, config.download, std::string(Constants::defaultRemoteConfigName),
                            Constants::defaultRemoteEndpoint());
    // Prewarming runs before loading, so both can happen in one construction; modelLoading then
    // adds the prewarm time to the load time.
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        ZazizirOda::prewarmModels();
    }
    // The configuration's folder decides, not a downloaded one.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        ZazizirOda::loadModels(false);
    }
}

ZazizirOda::ZazizirOda(std::optional<std::string> model, std::optional<fs::path> downloadBase,
                       std::optional<std::string> modelRepo, std::optional<std::string> modelFolder,
                       std::optional<fs::path> tokenizerFolder, std::optional<ModelComputeOptions> computeOptions,
                       std::shared_ptr<AudioProcessing> audioProcessor,
                       std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<AudioEncoding> audioEncoder,
                       std::shared_ptr<TextDecoding> textDecoder,
                       std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters,
                       std::shared_ptr<SegmentSeeking> segmentSeeker, bool verbose, Logging::LogLevel logLevel,
                       std::optional<bool> prewarm, std::optional<bool> load, bool download,
                       bool useBackgroundDownloadSession)
    : ZazizirOda(ZazizirOdaConfig{.model = std::move(model),
                                  .downloadBase = std::move(downloadBase),
                                  .modelRepo = std::move(modelRepo),
                                  .modelFolder = std::move(modelFolder),
                                  .tokenizerFolder = std::move(tokenizerFolder),
                                  .computeOptions = computeOptions,
                                  .audioProcessor = std::move(audioProcessor),
                                  .featureExtractor = std::move(featureExtractor),
                                  .audioEncoder = std::move(audioEncoder),
                                  .textDecoder = std::move(textDecoder),
                                  .logitsFilters = std::move(logitsFilters),
                                  .segmentSeeker = std::move(segmentSeeker),
                                  .verbose = verbose,
                                  .logLevel = logLevel,
                                  .prewarm = prewarm,
                                  .load = load,
                                  .download = download,
                                  .useBackgroundDownloadSession = useBackgroundDownloadSession}) {}

// The null check is needed because setAudioProcessor can leave the engine without a processor.
ZazizirOda::~ZazizirOda() {
    if (audioProcessor_) audioProcessor_->stopRecording();
}

// The old state is read before the assignment so the callback receives both. The callback runs on
// the calling thread after the field has changed.
void ZazizirOda::setModelState(ModelState state) {
    const ModelState old = modelState_;
    modelState_ = state;
    if (modelStateCallback_) modelStateCallback_(old, state);
}

// The decoder gets the same pointer, so engine and decoder never hold different tokenizers after
// this call.
void ZazizirOda::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    tokenizer_ = std::move(tokenizer);
    textDecoder_->setTokenizer(tokenizer_);
}

// Returns a copy of the pointer taken under the lock, so the caller's object stays alive even if a
// concurrent run replaces progress_.
std::shared_ptr<Progress> ZazizirOda::progress() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
}

void ZazizirOda::setProgress(std::shared_ptr<Progress> progress) {
    std::lock_guard lock(progressMutex_);
    progress_ = std::move(progress);
}

// hubEndpoint_ is stored before any early return, so a tokenizer fetched later uses this endpoint
// even when the models come from a local folder.
void ZazizirOda::setupModels(const std::optional<std::string>& model, const std::optional<fs::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download,
                             const std::string& remoteConfigName, const std::string& endpoint) {
    // The tokenizer comes from the hub the models come from.
    hubEndpoint_ = endpoint;
    // With no folder and download false, modelFolder_ keeps whatever value it had before.
    if (modelFolder) {
        modelFolder_ = fs::path(*modelFolder);
        return;
    }
    if (!download) return;
    const std::string repo = modelRepo.value_or(std::string(defaultModelRepo));
    // Without an explicit model, the variant is the default that the support table lists for this
    // machine's device name.
    const std::string variant =
        model ? *model
              : fetchModelSupportConfig(repo, downloadBase, modelToken, remoteConfigName, endpoint)
                    .modelSupport(deviceName())
                    .defaultModel;
    // Only the download is wrapped. Any error it throws is rethrown as modelsUnavailable, with the
    // original error's description appended.
    try {
        modelFolder_ = ZazizirOda::download(variant, downloadBase, useBackgroundDownloadSession_, repo, modelToken,
                                            endpoint);
    } catch (...) {
        throw WhisperError::modelsUnavailable(
            "Model not found. Please check the model or repo name and try again.\nError: " +
            platform::describeError(std::current_exception()));
    }
}

void ZazizirOda::prewarmModels() { loadModels(true); }

void ZazizirOda::loadModels(bool prewarmMode) {
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const auto start = std::chrono::steady_clock::now();
    // The state is already loading or prewarming at this point and is not reset by this throw.
    if (!modelFolder_) throw WhisperError::modelsUnavailable("Model folder is not set.");
    const fs::path& folder = *modelFolder_;
    Logging::debug("Loading models from " + folder.string() + " with prewarmMode: " + (prewarmMode ? "true" : "false"));

    const fs::path melURL = ModelUtilities::detectModelURL(folder, "MelSpectrogram");
    const fs::path encoderURL = ModelUtilities::detectModelURL(folder, "AudioEncoder");
    const fs::path decoderURL = ModelUtilities::detectModelURL(folder, "TextDecoder");
    const fs::path prefillURL = ModelUtilities::detectModelURL(folder, "TextDecoderContextPrefill");
    // The prefill model is optional and not checked here. The error_code form of exists does not
    // throw; an unreadable path counts as missing.
    for (const fs::path& url : {melURL, encoderURL, decoderURL}) {
        std::error_code error;
        if (!fs::exists(url, error)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
    }

    if (auto mel = asModel(featureExtractor_)) {
        Logging::debug("Loading feature extractor");
        mel->loadModel(melURL, modelCompute_.melCompute, prewarmMode);
        Logging::debug("Loaded feature extractor");
    }
    std::error_code error;
    // When the prefill file exists, fresh prefill data replaces any earlier one before loading.
    // When it is absent, the decoder's current prefill data is left as it was.
    if (fs::exists(prefillURL, error)) {
        Logging::debug("Loading text decoder prefill data");
        textDecoder_->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
        // The decoder's answer is read back, so nothing is loaded if the decoder did not keep the
        // data.
        if (auto prefill = textDecoder_->prefillData()) {
            prefill->loadModel(prefillURL, modelCompute_.prefillCompute, prewarmMode);
        }
        Logging::debug("Loaded text decoder prefill data");
    }
    // The decoder and the encoder record how long their load took: as the
    // specialisation time while prewarming, else as the load time.
    const auto loadTimed = [&](const std::shared_ptr<WhisperMLModel>& stage, const std::string& name,
                               const fs::path& url, platform::MLComputeUnits units, double& loadTime,
                               double& specializationTime) {
        // A stage without a model leaves both of its timing fields unchanged.
        if (!stage) return;
        Logging::debug("Loading " + name);
        const auto stageStart = std::chrono::steady_clock::now();
        stage->loadModel(url, units, prewarmMode);
        const double elapsed = secondsSince(stageStart);
        (prewarmMode ? specializationTime : loadTime) = elapsed;
        Logging::debug("Loaded " + name + " in " + twoDecimals(elapsed) + "s");
    };
    // The decoder loads before the encoder; the tokenizer step after this reads both of their
    // dimensions.
    loadTimed(asModel(textDecoder_), "text decoder", decoderURL, modelCompute_.textDecoderCompute,
              currentTimings_.decoderLoadTime, currentTimings_.decoderSpecializationTime);
    loadTimed(asModel(audioEncoder_), "audio encoder", encoderURL, modelCompute_.audioEncoderCompute,
              currentTimings_.encoderLoadTime, currentTimings_.encoderSpecializationTime);

    // A prewarm stops before the tokenizer, and its total duration is kept for the next full load.
    if (prewarmMode) {
        setModelState(ModelState::prewarmed);
        currentTimings_.prewarmLoadTime = secondsSince(start);
        return;
    }
    loadTokenizerIfNeeded();
    setModelState(ModelState::loaded);
    // For example, a 3.0 s prewarm followed by a 1.5 s load reports 4.5 s. prewarmLoadTime
    // persists until clearState, so a second load also counts the earlier prewarm.
    currentTimings_.modelLoading = secondsSince(start) + currentTimings_.prewarmLoadTime;
    Logging::info("Loaded models for whisper size: " + std::string(description(modelVariant_)) + " in " +
                  twoDecimals(currentTimings_.modelLoading) + "s");
}

void ZazizirOda::loadTokenizerIfNeeded() {
    if (tokenizer_) {
        Logging::debug("Tokenizer already exists on ZazizirOda, skipping load");
        return;
    }
    // Both sizes come from the loaded models; if either is absent, no variant can be detected.
    const auto logitsDim = textDecoder_->logitsSize();
    const auto encoderDim = audioEncoder_->embedSize();
    if (!logitsDim || !encoderDim) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // A logits size of exactly 51864 marks the decoder as not multilingual; any other size marks
    // it as multilingual.
    textDecoder_->setIsModelMultilingual(*logitsDim != 51864);
    modelVariant_ = ModelUtilities::detectVariant(*logitsDim, *encoderDim);
    Logging::debug("Loading tokenizer for " + std::string(description(modelVariant_)));
    const auto start = std::chrono::steady_clock::now();

    // When there is a model folder, the folder itself is searched, then its models/<tokenizer
    // name> subfolder. Without one, the search list stays empty and the tokenizer folder and hub
    // endpoint decide.
    std::vector<fs::path> searchFolders;
    if (modelFolder_) {
        searchFolders = {*modelFolder_,
                         *modelFolder_ / "models" / ModelUtilities::tokenizerNameForVariant(modelVariant_)};
    }
    auto loaded =
        loadTokenizer(modelVariant_, tokenizerFolder_, searchFolders, useBackgroundDownloadSession_, hubEndpoint_);
    // The timing covers only the tokenizer search and load, not the handover to the decoder.
    currentTimings_.tokenizerLoadTime = secondsSince(start);
    setTokenizer(std::move(loaded));
    Logging::debug("Loaded tokenizer in " + twoDecimals(currentTimings_.tokenizerLoadTime) + "s");
}

// The state callback fires twice, once for unloading and once for unloaded, even when nothing was
// loaded.
void ZazizirOda::unloadModels() {
    setModelState(ModelState::unloading);
    if (auto mel = asModel(featureExtractor_)) mel->unloadModel();
    if (auto encoder = asModel(audioEncoder_)) encoder->unloadModel();
    if (auto decoder = asModel(textDecoder_)) decoder->unloadModel();
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

// Resetting the timings also clears prewarmLoadTime, so the next load's modelLoading no longer
// includes an earlier prewarm.
void ZazizirOda::clearState() {
    audioProcessor_->stopRecording();
    currentTimings_ = TranscriptionTimings{};
}

// The callback is installed on the shared logger, so it receives the lines of every engine in the
// process, not only this one.
void ZazizirOda::loggingCallback(std::function<void(const std::string&)> callback) {
    Logging::shared().setLoggingCallback(std::move(callback));
}

}  // namespace zaziziroda
