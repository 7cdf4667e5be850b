#pragma once

// One transcription run over an array of 16 kHz mono samples. The task walks
// the options' seek clips window by window (30 s unless the feature
// extractor says otherwise): pad or trim, log-mel features, encoder, decoding
// under temperature fallback, segments and the next seek point, word timings
// when asked for; it reports every window's segments to
// `segmentDiscoveryCallback` and finally builds one TranscriptionResult.
//
//   auto task = std::make_shared<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr, encoder,
//                                                featureExtractor, std::make_shared<SegmentSeeker>(),
//                                                textDecoder, tokenizer);
//   task->setSegmentDiscoveryCallback([](const std::vector<TranscriptionSegment>& s) { ... });
//   TranscriptionResult result = task->run(samples, DecodingOptions{}, progressCallback);
//
// A task is built for one run and held by std::shared_ptr (the progress relay
// holds it weakly). `run` executes on the caller's thread; the caller cancels
// it through TaskCancellation::Scope. Its timings may be read from the
// decoder's report threads while it runs (they are guarded); two runs of one
// task at the same time are not supported.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ZazizirOda/core/AudioEncoding.h"
#include "ZazizirOda/core/AudioProcessing.h"
#include "ZazizirOda/core/DecodingInputsType.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/DecodingResult.h"
#include "ZazizirOda/core/FeatureExtracting.h"
#include "ZazizirOda/core/Progress.h"
#include "ZazizirOda/core/SegmentSeeking.h"
#include "ZazizirOda/core/StageTensors.h"
#include "ZazizirOda/core/TextDecoding.h"
#include "ZazizirOda/core/TranscriptionProgress.h"
#include "ZazizirOda/core/TranscriptionResult.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/TranscriptionTimings.h"
#include "ZazizirOda/core/WhisperTokenizer.h"
#include "ZazizirOda/decoding/TokenSamplers.h"
#include "platform/base/Float16.h"

namespace zaziziroda {

using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

class TranscribeTask : public std::enable_shared_from_this<TranscribeTask> {
public:
    // `progress` none: a new, empty progress object. `audioProcessor` none: a
    // new default AudioProcessor.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask();
    TranscribeTask(const TranscribeTask&) = delete;
    TranscribeTask& operator=(const TranscribeTask&) = delete;

    TranscriptionTimings timings() const;
    void setTimings(TranscriptionTimings timings);
    const std::shared_ptr<Progress>& progress() const { return progress_; }
    std::shared_ptr<WhisperTokenizer> tokenizer() const { return tokenizer_; }
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) { tokenizer_ = std::move(tokenizer); }
    const SegmentDiscoveryCallback& segmentDiscoveryCallback() const { return segmentDiscoveryCallback_; }
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
        segmentDiscoveryCallback_ = std::move(callback);
    }

    // The uniform draw handed to the sampler of every decoding attempt (none:
    // streams derived from the options' seed, else the system's random
    // source). Lets temperature > 0 be repeatable.
    void setSamplerUniformSource(GreedyTokenSampler::UniformSource source) {
        samplerUniformSource_ = std::move(source);
    }

    // Transcribes the samples. `decodeOptions` none: every default. The
    // callback receives a progress report per decoded token from worker
    // threads and may answer false to stop the current window's decoding;
    // every report has reached it when run returns or throws. Throws WhisperError, CancellationError, or a stage's own error.
    virtual TranscriptionResult run(const std::vector<float>& audioArray,
                                    const std::optional<DecodingOptions>& decodeOptions,
                                    const TranscriptionCallback& callback = {});

    // Hooks around each window: after pad or trim, and before the window's
    // segments are reported (the result is what the run keeps).
    virtual void windowPreprocess(const AudioProcessorOutputType& window, std::int64_t seek, std::int64_t segmentSize);
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);

    // The run's result: the text decoded from every token below the first
    // special id, trimmed of blanks and tabs; language "en" when none.
    virtual TranscriptionResult finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                            std::vector<TranscriptionSegment> segments,
                                                            const std::optional<std::string>& language,
                                                            const TranscriptionTimings& timings);

    // The temperatures of the decoding attempts of one window, in half
    // precision: half(t) + half(i) * half(increment) for i = 0 ...
    // temperatureFallbackCount (a negative count gives one attempt). Throws
    // WhisperError (transcriptionFailed) for a count above
    // DecodingOptions::maxTemperatureFallbackCount.
    static std::vector<platform::Float16> temperatureLadder(const DecodingOptions& options);

private:
    struct RunState;
    struct Window;
    // Tells the progress relay whether the task still exists.
    struct RelayState;

    void prepareRun(RunState& state, const std::vector<float>& audioArray);
    struct WindowEnd {
        std::int64_t newSeek;  // where the next window starts
        bool hadSegments;
    };
    // Runs one window.
    WindowEnd runWindow(RunState& state, const std::vector<float>& audioArray, const Window& window,
                        const TranscriptionCallback& relay);
    AudioEncoderOutputType encodeWindow(const std::vector<float>& audioArray, const Window& window);
    std::optional<std::vector<TranscriptionSegment>> addWordTimings(
        RunState& state, const DecodingResult& result, const std::optional<std::vector<TranscriptionSegment>>& segments,
        const Window& window, std::int64_t& newSeek);
    DecodingResult decodeWithFallback(RunState& state, const AudioEncoderOutputType& encoderSegment,
                                      const DecodingOptions& decodingOptions, const TranscriptionCallback& relay);
    void resetDecoderInputs(RunState& state);
    TranscriptionCallback makeProgressRelay(const TranscriptionCallback& callback) const;
    template <typename Body>
    void updateTimings(Body&& body);

    mutable std::mutex timingsMutex_;
    TranscriptionTimings timings_;
    std::shared_ptr<RelayState> relayState_;
    GreedyTokenSampler::UniformSource samplerUniformSource_;
    std::shared_ptr<Progress> progress_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
};

}  // namespace zaziziroda
