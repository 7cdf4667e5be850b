#pragma once

// ZazizirOda: the one object through which a host uses the speech engine.
// It owns the five processing stages (audio processor, feature extractor,
// audio encoder, text decoder, segment seeker), the tokenizer once loaded,
// the model state, the timings and the progress of the engine.
//
//   ZazizirOdaConfig config{.model = "openai_whisper-base"};
//   auto engine = std::make_shared<ZazizirOda>(config);   // downloads the variant
//   engine->loadModels();                                 // mel, prefill, decoder, encoder, tokenizer
//   auto results = engine->transcribe(samples);           // 16 kHz mono floats
//   std::string text = mergeTranscriptionResults(results)->text();
//
// Its class operations recommend a model variant for this machine and bring
// a variant folder from the model hub into the local cache; they keep no
// state and may run on any thread at once.
//
// Threads: an engine object holds no lock of its own. Loading, unloading and
// transcription of one object must be serialised by the caller; several
// transcriptions may share one loaded engine. Hold it by std::shared_ptr:
// the concurrent chunk transcriptions keep it alive while they run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Hub/Progress.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/ModelState.h"
#include "ZazizirOda/core/ModelSupportConfig.h"
#include "ZazizirOda/core/ModelVariant.h"
#include "ZazizirOda/core/Outcome.h"
#include "ZazizirOda/core/Progress.h"
#include "ZazizirOda/core/TranscriptionProgress.h"
#include "ZazizirOda/core/TranscriptionResult.h"
#include "ZazizirOda/core/TranscriptionState.h"
#include "ZazizirOda/core/WhisperTokenizer.h"
#include "ZazizirOda/core/ZazizirOdaConfig.h"
#include "ZazizirOda/decoding/TranscribeTask.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

class ZazizirOda {
public:
    // The repository of the engine's model variants.
    static constexpr std::string_view defaultModelRepo = "dorezirur/zaziziroda-coreml";

    using DownloadProgressCallback = std::function<void(const hub::Progress&)>;
    // The previous state (always present) and the new one.
    using ModelStateCallback = std::function<void(std::optional<ModelState>, ModelState)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
    using Results = std::vector<std::shared_ptr<TranscriptionResult>>;
    using LanguageDetection = std::pair<std::string, std::map<std::string, float>>;

    static constexpr std::int64_t sampleRate = platform::kSpeechSampleRate;
    static constexpr std::int64_t hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02f;

    // Builds every stage the configuration leaves empty, sets the engine's
    // log level (none unless `verbose`), finds or downloads the model folder,
    // then prewarms (when `prewarm` is true) and loads (when `load` is true,
    // or absent with a model folder given). Throws the failing step's error;
    // a failed download becomes WhisperError (modelsUnavailable). Setup and
    // loading here run the base class's operations: a subclass that
    // overrides them calls them itself after construction.
    explicit ZazizirOda(const ZazizirOdaConfig& config);
    // The older form of the same construction from the individual values: a
    // configuration of them with no model token, no audio input
    // configuration and no voice-activity detector.
    ZazizirOda(std::optional<std::string> model, std::optional<std::filesystem::path> downloadBase,
               std::optional<std::string> modelRepo, std::optional<std::string> modelFolder,
               std::optional<std::filesystem::path> tokenizerFolder, std::optional<ModelComputeOptions> computeOptions,
               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<FeatureExtracting> featureExtractor,
               std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<TextDecoding> textDecoder,
               std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters,
               std::shared_ptr<SegmentSeeking> segmentSeeker, bool verbose, Logging::LogLevel logLevel,
               std::optional<bool> prewarm, std::optional<bool> load, bool download, bool useBackgroundDownloadSession);
    // Stops any live recording of the audio processor.
    virtual ~ZazizirOda();
    ZazizirOda(const ZazizirOda&) = delete;
    ZazizirOda& operator=(const ZazizirOda&) = delete;

    // ---- Fields ----

    ModelVariant modelVariant() const { return modelVariant_; }
    void setModelVariant(ModelVariant variant) { modelVariant_ = variant; }
    ModelState modelState() const { return modelState_; }
    // Calls the state callback with the old and the new state, also when equal.
    void setModelState(ModelState state);
    const ModelComputeOptions& modelCompute() const { return modelCompute_; }
    void setModelCompute(ModelComputeOptions options) { modelCompute_ = options; }
    const AudioInputConfig& audioInputConfig() const { return audioInputConfig_; }
    void setAudioInputConfig(AudioInputConfig config) { audioInputConfig_ = std::move(config); }
    std::shared_ptr<WhisperTokenizer> tokenizer() const { return tokenizer_; }
    // Gives the same tokenizer to the text decoder.
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer);
    std::shared_ptr<AudioProcessing> audioProcessor() const { return audioProcessor_; }
    void setAudioProcessor(std::shared_ptr<AudioProcessing> stage) { audioProcessor_ = std::move(stage); }
    std::shared_ptr<FeatureExtracting> featureExtractor() const { return featureExtractor_; }
    void setFeatureExtractor(std::shared_ptr<FeatureExtracting> stage) { featureExtractor_ = std::move(stage); }
    std::shared_ptr<AudioEncoding> audioEncoder() const { return audioEncoder_; }
    void setAudioEncoder(std::shared_ptr<AudioEncoding> stage) { audioEncoder_ = std::move(stage); }
    std::shared_ptr<TextDecoding> textDecoder() const { return textDecoder_; }
    void setTextDecoder(std::shared_ptr<TextDecoding> stage) { textDecoder_ = std::move(stage); }
    std::shared_ptr<SegmentSeeking> segmentSeeker() const { return segmentSeeker_; }
    void setSegmentSeeker(std::shared_ptr<SegmentSeeking> stage) { segmentSeeker_ = std::move(stage); }
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector() const { return voiceActivityDetector_; }
    void setVoiceActivityDetector(std::shared_ptr<VoiceActivityDetector> detector) {
        voiceActivityDetector_ = std::move(detector);
    }
    const TranscriptionTimings& currentTimings() const { return currentTimings_; }
    void setCurrentTimings(TranscriptionTimings timings) { currentTimings_ = timings; }
    // The engine's progress; replaced by a fresh one when a run finishes it
    // or is cancelled. Safe to read from any thread.
    std::shared_ptr<Progress> progress() const;
    void setProgress(std::shared_ptr<Progress> progress);
    const std::optional<std::filesystem::path>& modelFolder() const { return modelFolder_; }
    void setModelFolder(std::optional<std::filesystem::path> folder) { modelFolder_ = std::move(folder); }
    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }
    void setTokenizerFolder(std::optional<std::filesystem::path> folder) { tokenizerFolder_ = std::move(folder); }
    bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }
    void setUseBackgroundDownloadSession(bool use) { useBackgroundDownloadSession_ = use; }
    const SegmentDiscoveryCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
        segmentDiscoveryCallback_ = std::move(callback);
    }
    const ModelStateCallback& modelStateCallback() const { return modelStateCallback_; }
    void setModelStateCallback(ModelStateCallback callback) { modelStateCallback_ = std::move(callback); }
    const TranscriptionStateCallback& transcriptionStateCallback() const { return transcriptionStateCallback_; }
    void setTranscriptionStateCallback(TranscriptionStateCallback callback) {
        transcriptionStateCallback_ = std::move(callback);
    }

    // ---- Model setup, loading and unloading ----

    // Sets modelFolder: the given folder as it is (no check, no download),
    // else the downloaded variant (the recommended one when `model` is
    // absent) when `download` is true, else nothing. A tokenizer that has to
    // be downloaded later comes from the same `endpoint`.
    virtual void setupModels(const std::optional<std::string>& model,
                             const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download,
                             const std::string& remoteConfigName, const std::string& endpoint);
    // loadModels(true).
    virtual void prewarmModels();
    // Loads the folder's models in the order mel, prefill (when present),
    // decoder, encoder, then the tokenizer; with `prewarmMode` each model is
    // loaded and released again and no tokenizer is loaded. Throws
    // WhisperError (modelsUnavailable) without a folder or with a required
    // model missing, and the runtime's and the tokenizer's errors unchanged;
    // after a failure the state stays loading (prewarming) and the models
    // loaded before it stay in their stages.
    virtual void loadModels(bool prewarmMode = false);
    // Detects the variant from the loaded models and loads its tokenizer,
    // unless the engine has one. Throws WhisperError (tokenizerUnavailable)
    // when the decoder or encoder has no model to read dimensions from.
    virtual void loadTokenizerIfNeeded();
    // Releases the models of the mel, encoder and decoder stages; keeps the
    // tokenizer.
    virtual void unloadModels();
    // Stops a live recording and resets the timings.
    virtual void clearState();
    // Sends every engine log line to `callback` (none: back to the system log).
    virtual void loggingCallback(std::function<void(const std::string&)> callback);

    // ---- Language detection ----

    // The language of the first 30 seconds of a file.
    virtual LanguageDetection detectLanguage(const std::string& audioPath);
    // The language of the first window of 16 kHz samples. (The spelling is
    // the one callers know.)
    virtual LanguageDetection detectLangauge(const std::vector<float>& audioArray);

    // ---- Transcription ----

    // Several files: one entry per path, in input order; never throws.
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::string>& audioPaths,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const TranscriptionCallback& callback = {});
    virtual std::vector<Outcome<Results>> transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                const std::optional<DecodingOptions>& decodeOptions,
                                                                const TranscriptionCallback& callback = {});
    // Several arrays: one entry per array, in input order; never throws.
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::vector<float>>& audioArrays,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const TranscriptionCallback& callback = {});
    virtual std::vector<Outcome<Results>> transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                const std::optional<DecodingOptions>& decodeOptions,
                                                                const TranscriptionCallback& callback = {});
    // The fan-out: batches of at most the largest concurrentWorkerCount of
    // the options (absent options count 0; 0 means one batch of all) run one
    // after another, the items of a batch at once on that many workers (the
    // calling thread among them; when fewer threads can be started, fewer
    // workers take all the items). Models not loaded are loaded once, before
    // any item runs; a failed load is every item's answer. Progress reports
    // carry the item's position as windowId; with seek offsets, discovered
    // segments are moved by the item's offset before they reach
    // segmentDiscoveryCallback.
    virtual std::vector<Outcome<Results>> transcribeWithOptions(
        const std::vector<std::vector<float>>& audioArrays,
        const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
        const std::optional<std::vector<std::int64_t>>& seekOffsets = std::nullopt,
        const TranscriptionCallback& callback = {});
    // One file; throws the loading and transcription errors.
    virtual Results transcribe(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions,
                               const TranscriptionCallback& callback = {});
    // The first result of one file, or none.
    virtual std::shared_ptr<TranscriptionResult> transcribeSingle(const std::string& audioPath,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback = {});
    // The first result of one array, or none.
    virtual std::shared_ptr<TranscriptionResult> transcribeSingle(const std::vector<float>& audioArray,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback = {});
    // The main entry. Audio longer than one window with the `vad` chunking
    // strategy is cut at silences and its chunks transcribed concurrently
    // (failed chunks are logged and left out); everything else is one run,
    // which loads the models first when they are not loaded.
    virtual Results transcribe(const std::vector<float>& audioArray,
                               const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                               const TranscriptionCallback& callback = {},
                               const SegmentDiscoveryCallback& segmentCallback = {});
    virtual std::shared_ptr<TranscribeTask> setupTranscribeTask(
        const TranscriptionTimings& currentTimings, std::shared_ptr<Progress> progress,
        std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
        std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
        std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer);
    virtual Results runTranscribeTask(const std::vector<float>& audioArray,
                                      const std::optional<DecodingOptions>& decodeOptions,
                                      const TranscriptionCallback& callback,
                                      const SegmentDiscoveryCallback& segmentCallback);

    // The machine's hardware model text, the key of the model-support table.
    static std::string deviceName();

    // ---- Recommendation and download ----

    // The built-in table's entry for this machine. No network.
    static ModelSupport recommendedModels();
    // The entry for this machine in the repository's model-support file, or
    // in the built-in table when the file cannot be had. Never throws.
    static ModelSupport recommendedRemoteModels(
        const std::string& repo = std::string(defaultModelRepo),
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // The repository's model-support file merged with the built-in table; the
    // built-in table when the file is missing, cannot be fetched or cannot be
    // decoded (after a log line). Never throws. An absent endpoint means
    // Constants::defaultRemoteEndpoint().
    static ModelSupportConfig fetchModelSupportConfig(
        const std::string& repo = std::string(defaultModelRepo),
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // The variant folder names this machine supports that match any of the
    // globs, ordered by size.
    static std::vector<std::string> fetchAvailableModels(
        const std::string& repo = std::string(defaultModelRepo), const std::vector<std::string>& matching = {"*"},
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // Brings the repository's folder of `variant` into the cache below
    // `downloadBase` and answers it. The folder is the top-level folder whose
    // name ends in the variant: the one named exactly so when there are
    // several, else the one an "openai" narrowing leaves. The listing always
    // asks the hub. Throws the hub client's errors unchanged, and
    // WhisperError (modelsUnavailable) when no single folder is found.
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false,
                                          const std::string& repo = std::string(defaultModelRepo),
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::optional<std::string>& endpoint = std::nullopt,
                                          const DownloadProgressCallback& progressCallback = {});

private:
    std::int64_t windowSamples() const;
    Results transcribeChunked(const std::vector<float>& audioArray, const DecodingOptions& options,
                              const TranscriptionCallback& callback);
    Outcome<Results> transcribeItem(std::size_t position, const std::vector<float>& audioArray,
                                    const std::optional<DecodingOptions>& options,
                                    const std::optional<std::vector<std::int64_t>>& seekOffsets,
                                    const TranscriptionCallback& callback);

    ModelVariant modelVariant_ = ModelVariant::tiny;
    ModelState modelState_ = ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputConfig audioInputConfig_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector_;
    TranscriptionTimings currentTimings_;
    mutable std::mutex progressMutex_;  // concurrent chunk runs replace the progress object
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    std::optional<std::string> hubEndpoint_;  // the one setupModels was given
    bool useBackgroundDownloadSession_ = false;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;
};

}  // namespace zaziziroda
