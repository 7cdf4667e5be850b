/*
 * Transcribes a whole audio buffer window by window. run prepares the decoder inputs once, splits
 * each seek clip into windows, and for each window encodes the samples, then decodes them at
 * rising temperatures until an attempt needs no fallback. After that, the segment seeker yields
 * the window's segments and the next seek. RunState carries what one run accumulates (options,
 * temperature ladder, decoder inputs, segments, tokens, language). Timings live in the task behind
 * timingsMutex_ and are read and changed only through timings() and updateTimings. Progress counts
 * clip samples, callback reports pass through a relay that drops them once the task is gone, and
 * the collected tokens and segments become the final result.
 */
#include "ZazizirOda/decoding/TranscribeTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/DecodingSupport.h"
#include "ZazizirOda/decoding/ProgressReports.h"
#include "ZazizirOda/decoding/Whitespace.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {
namespace {

// Ends a signpost interval on every way out of a scope.
class IntervalScope {
public:
    // The interval begins on construction and ends in the destructor, so it also closes when an
    // exception leaves the scope.
    explicit IntervalScope(std::string_view name)
        : name_(name), state_(Logging::beginSignpost(name, Logging::TranscribeTask::signposter())) {}
    ~IntervalScope() { Logging::endSignpost(name_, state_, Logging::TranscribeTask::signposter()); }
    IntervalScope(const IntervalScope&) = delete;
    IntervalScope& operator=(const IntervalScope&) = delete;

private:
    // Only a view is kept; the names passed here are string literals, which outlive the scope.
    std::string_view name_;
    platform::SignpostIntervalState state_;
};

std::string formatted(const char* format, double value) {
    char text[64];
    // snprintf truncates anything longer than the buffer instead of overrunning it.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string tokenStrings(const std::vector<std::int64_t>& tokens, const WhisperTokenizer& tokenizer) {
    std::string text = "[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // An id the tokenizer cannot map prints as an empty quoted string.
        text += (i ? ", \"" : "\"") + tokenizer.convertIdToToken(tokens[i]).value_or("") + "\"";
    }
    return text + "]";
}

std::string clipList(const std::vector<std::pair<std::int64_t, std::int64_t>>& clips) {
    std::string text = "[";
    for (std::size_t i = 0; i < clips.size(); ++i) {
        text += (i ? ", (" : "(") + std::to_string(clips[i].first) + ", " + std::to_string(clips[i].second) + ")";
    }
    return text + "]";
}

// A sample count from seconds (32-bit float, truncated toward zero). Values
// that are not finite or leave the 64-bit range are refused.
std::int64_t samplesFromSeconds(float seconds, const char* what) {
    const float samples = seconds * float(platform::kSpeechSampleRate);
    // 2^63 itself does not fit in int64; float values below it do, so the comparison uses >= and
    // <=.
    constexpr float limit = 9223372036854775808.0f;  // 2^63
    if (!std::isfinite(samples) || samples >= limit || samples <= -limit) {
        throw WhisperError::transcriptionFailed(std::string(what) + " " + describeNumber(seconds) +
                                                " is not a usable time in seconds");
    }
    // The conversion truncates toward zero; for example, a product of -0.7 samples becomes 0.
    return static_cast<std::int64_t>(samples);
}

}  // namespace

// Lives as long as the task: reports delivered after it are dropped.
struct TranscribeTask::RelayState {};

// Per-run state, created in run and passed by reference to the window helpers; none of it outlives
// the call.
struct TranscribeTask::RunState {
    DecodingOptions options;
    // The token context that resetDecoderInputs restores: this maximum unless the caller's options
    // supply sampleLength.
    std::int64_t resetTokenContext = Constants::maxTokenContext;
    std::shared_ptr<DecodingInputsType> decoderInputs;
    // Cache length right after prefill; each reset returns the inputs to it, so every window and
    // retry starts from the prompt.
    std::int64_t prefilledCacheSize = 0;
    std::vector<platform::Float16> temperatures;  // of each window's attempts
    std::vector<TranscriptionSegment> allSegments;
    std::vector<std::int64_t> allTokens;
    std::optional<std::string> detectedLanguage;
    // Index of the latest fallback attempt, not a running total across windows.
    std::int64_t fallbackCount = 0;
    std::uint64_t windowsDecoded = 0;  // numbers the seeded streams of draws
};

// seek is the first sample, and segmentSize is how many real samples follow it, at most length.
struct TranscribeTask::Window {
    std::int64_t seek;
    std::int64_t segmentSize;
    std::int64_t length;  // the model's window in samples
};

// Only progress and the audio processor get defaults when null; the other collaborators are used
// without null checks, so callers must supply them.
TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<WhisperTokenizer> tokenizer)
    : timings_(currentTimings),
      relayState_(std::make_shared<RelayState>()),
      progress_(progress ? std::move(progress) : std::make_shared<Progress>()),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      tokenizer_(std::move(tokenizer)) {}

TranscribeTask::~TranscribeTask() = default;

TranscriptionTimings TranscribeTask::timings() const {
    // A copy is taken under the lock, so callers never see a struct in the middle of an update.
    std::lock_guard lock(timingsMutex_);
    return timings_;
}

void TranscribeTask::setTimings(TranscriptionTimings timings) {
    updateTimings([&](TranscriptionTimings& current) { current = timings; });
}

// Every read-modify-write of the timings goes through here, so each body runs whole under the
// lock.
template <typename Body>
void TranscribeTask::updateTimings(Body&& body) {
    std::lock_guard lock(timingsMutex_);
    body(timings_);
}

// Does nothing here; it receives each padded window before feature extraction.
void TranscribeTask::windowPreprocess(const AudioProcessorOutputType&, std::int64_t, std::int64_t) {}

std::vector<TranscriptionSegment> TranscribeTask::windowPostProcess(std::int64_t, std::int64_t,
                                                                    std::vector<TranscriptionSegment> originalSegments) {
    // Returns the segments unchanged; runWindow keeps whatever this returns.
    return originalSegments;
}

// Builds one temperature per attempt: start + i × increment, with every value rounded to half
// precision. For example, start 0, increment 0.2 and count 2 give rungs near 0, 0.2 and 0.4. A
// negative count is treated as 0, leaving the single starting rung.
std::vector<platform::Float16> TranscribeTask::temperatureLadder(const DecodingOptions& options) {
    const float start = static_cast<float>(platform::Float16(options.temperature));
    const float increment = static_cast<float>(platform::Float16(options.temperatureIncrementOnFallback));
    const std::int64_t count = std::max<std::int64_t>(options.temperatureFallbackCount, 0);
    // Counts above the allowed maximum are refused rather than building an oversized ladder.
    if (count > DecodingOptions::maxTemperatureFallbackCount) {
        throw WhisperError::transcriptionFailed(
            "Temperature fallback count " + std::to_string(count) + " is above the largest, " +
            std::to_string(DecodingOptions::maxTemperatureFallbackCount));
    }
    std::vector<platform::Float16> ladder;
    ladder.reserve(std::size_t(count + 1));
    for (std::int64_t i = 0; i <= count; ++i) {
        // Product and sum each rounded to half precision.
        const float step = static_cast<float>(platform::Float16(static_cast<float>(platform::Float16(float(i))) *
                                                                increment));
        ladder.emplace_back(start + step);
    }
    return ladder;
}

TranscriptionCallback TranscribeTask::makeProgressRelay(const TranscriptionCallback& callback) const {
    // The relay holds only a weak reference, so once the task is destroyed a late report returns
    // nullopt instead of calling the callback.
    std::weak_ptr<RelayState> weakState = relayState_;
    return [weakState, callback](const TranscriptionProgress& progress) -> std::optional<bool> {
        const auto state = weakState.lock();
        if (!state || !callback) return std::nullopt;
        return callback(progress);
    };
}

void TranscribeTask::resetDecoderInputs(RunState& state) {
    // Rewinds the shared decoder inputs to the prefilled prompt and the run's token context.
    state.decoderInputs->reset(state.prefilledCacheSize, state.resetTokenContext);
}

TranscriptionResult TranscribeTask::run(const std::vector<float>& audioArray,
                                        const std::optional<DecodingOptions>& decodeOptions,
                                        const TranscriptionCallback& callback) {
    IntervalScope interval("TranscribeAudio");
    // Taking the minimum keeps an earlier pipeline start that the timings passed in may already
    // hold.
    updateTimings([](TranscriptionTimings& t) { t.pipelineStart = std::min(t.pipelineStart, absoluteTimeNow()); });
    Logging::debug("Starting pipeline at: " + currentDateDescription());

    RunState state;
    state.options = decodeOptions.value_or(DecodingOptions{});
    // The caller's verbose flag is replaced by whether logging is enabled.
    state.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    if (decodeOptions) state.resetTokenContext = decodeOptions->sampleLength;
    state.temperatures = temperatureLadder(state.options);
    const double clipStartSeconds =
        decodeOptions && !decodeOptions->clipTimestamps.empty() ? double(decodeOptions->clipTimestamps.front()) : 0.0;
    updateTimings([&](TranscriptionTimings& t) {
        t.inputAudioSeconds = double(audioArray.size()) / double(platform::kSpeechSampleRate) - clipStartSeconds;
    });

    // Decoder inputs and the prefilled cache size must exist before any window resets to them.
    prepareRun(state, audioArray);
    const auto seekClips = state.options.prepareSeekClips(std::int64_t(audioArray.size()));
    Logging::debug("Decoding seek clips: " + clipList(seekClips));
    std::int64_t total = 0;
    // Progress is counted in samples; the total is the summed length of all clips.
    for (const auto& [start, end] : seekClips) total += end - start;
    progress_->setTotalUnitCount(total);

    const TranscriptionCallback relay = makeProgressRelay(callback);
    // Reports run on the run's own report thread; the run ends (also by an
    // error) only once they have, so a caller may release what its callback
    // touches. Other runs' reports are not waited for.
    progress_reports::Queue reports;
    progress_reports::Scope reportScope(reports);
    // Declared after the report scope, so it is destroyed first: run waits for queued reports
    // before the scope and queue go away, on a normal return and on a throw alike.
    struct ReportsDelivered {
        progress_reports::Queue& queue;
        ~ReportsDelivered() { queue.waitUntilIdle(); }
    } reportsDelivered{reports};
    const double loopStart = absoluteTimeNow();
    for (const auto& [clipStart, clipEnd] : seekClips) {
        // Taken at the start of each clip so that clip's progress is added to what earlier clips
        // completed.
        const std::int64_t previousSeekProgress = progress_->completedUnitCount();
        // A negative clip time would let windows run past the clip's end.
        const std::int64_t windowClipSamples =
            std::max<std::int64_t>(samplesFromSeconds(state.options.windowClipTime, "Window clip time"), 0);
        const std::int64_t windowLength =
            std::max<std::int64_t>(featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples), 1);
        std::int64_t seek = clipStart;
        // A tail shorter than the window clip time is not decoded. For example, with clipEnd 1000
        // and 100 clip samples, windows start only below 900.
        while (seek < clipEnd - windowClipSamples) {
            const std::int64_t segmentSize =
                std::min({std::int64_t(audioArray.size()) - seek, windowLength, clipEnd - seek});
            const Window window{seek, segmentSize, windowLength};
            const WindowEnd end = runWindow(state, audioArray, window, relay);
            // A window without segments leaves the count alone: the next
            // window with segments (or the run's end) brings it up.
            if (end.hadSegments) {
                // For example, clipStart 500, earlier progress 200 and newSeek 1300 in a clip
                // ending at 1000 give 200 + 500 = 700.
                progress_->setCompletedUnitCount(previousSeekProgress + (std::min(end.newSeek, clipEnd) - clipStart));
            }
            seek = end.newSeek;
        }
    }

    // Marks the run complete even when trailing windows had no segments.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    updateTimings([&](TranscriptionTimings& t) {
        const double now = absoluteTimeNow();
        t.decodingLoop = now - loopStart;
        t.fullPipeline = now - t.pipelineStart;
    });
    return finalizeTranscriptionResult(state.allTokens, std::move(state.allSegments), state.detectedLanguage,
                                       timings());
}

void TranscribeTask::prepareRun(RunState& state, const std::vector<float>&) {
    double start = absoluteTimeNow();
    // Inputs begin from the start-of-transcript token alone; prefill below may extend them.
    state.decoderInputs = textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    const double decodingInit = absoluteTimeNow() - start;
    updateTimings([&](TranscriptionTimings& t) { t.decodingInit = decodingInit; });
    Logging::debug("Decoder init time: " + describeNumber(decodingInit));

    start = absoluteTimeNow();
    if (state.options.usePrefillPrompt) {
        state.decoderInputs = textDecoder_->prefillDecoderInputs(state.decoderInputs, state.options);
    }
    // Recorded after the optional prefill, so resets return to the prompted cache rather than to
    // the bare start token.
    state.prefilledCacheSize = static_cast<std::int64_t>(state.decoderInputs->cacheLength().numberAt(0));
    const double prefill = absoluteTimeNow() - start;
    updateTimings([&](TranscriptionTimings& t) { t.prefill = prefill; });
    Logging::debug("Prefill time: " + describeNumber(prefill));
    Logging::debug("Prefill prompt: " + tokenStrings(state.decoderInputs->initialPrompt(), *tokenizer_));
}

AudioEncoderOutputType TranscribeTask::encodeWindow(const std::vector<float>& audioArray, const Window& window) {
    const double audioStart = absoluteTimeNow();
    // Precondition: seek + segmentSize lies within audioArray, as run's bounds ensure.
    const std::vector<float> samples(audioArray.begin() + std::ptrdiff_t(window.seek),
                                     audioArray.begin() + std::ptrdiff_t(window.seek + window.segmentSize));
    // The slice is padded or trimmed to the model's full window length.
    const auto padded = audioProcessor_->padOrTrim(samples, 0, window.length);
    if (!padded) throw WhisperError::transcriptionFailed("Audio samples are nil");
    windowPreprocess(*padded, window.seek, window.segmentSize);
    const double audioTime = absoluteTimeNow() - audioStart;
    updateTimings([&](TranscriptionTimings& t) {
        t.audioProcessing += audioTime;
        t.totalAudioProcessingRuns += 1;
    });
    // Cancellation is checked between stages, so a cancel takes effect before the next costly
    // stage begins.
    TaskCancellation::checkCancellation();

    double start = absoluteTimeNow();
    const auto features = featureExtractor_->logMelSpectrogram(*padded);
    if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
    const double logmelTime = absoluteTimeNow() - start;
    updateTimings([&](TranscriptionTimings& t) {
        t.logmels += logmelTime;
        t.totalLogmelRuns += 1;
    });
    TaskCancellation::checkCancellation();

    start = absoluteTimeNow();
    const auto encoded = audioEncoder_->encodeFeatures(*features);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
    const double encodingTime = absoluteTimeNow() - start;
    updateTimings([&](TranscriptionTimings& t) {
        t.encoding += encodingTime;
        t.totalEncodingRuns += 1;
    });
    return *encoded;
}

TranscribeTask::WindowEnd TranscribeTask::runWindow(RunState& state, const std::vector<float>& audioArray,
                                                    const Window& window, const TranscriptionCallback& relay) {
    const std::int64_t seek = window.seek;
    const std::int64_t windowEnd = seek + window.segmentSize;
    Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" +
                   formatted("%.2f", float(seek) / float(platform::kSpeechSampleRate)) + "s)");
    Logging::debug("Decoding Window Size: " + std::to_string(window.segmentSize) + " (" +
                   formatted("%.2f", float(windowEnd) / float(platform::kSpeechSampleRate) - float(seek) / float(platform::kSpeechSampleRate)) +
                   "s)");

    // Encoding happens once per window; every fallback attempt reuses this output.
    const AudioEncoderOutputType encoded = encodeWindow(audioArray, window);
    Logging::info("Decoding " + formatted("%.2f", float(seek) / float(platform::kSpeechSampleRate)) + "s - " +
                  formatted("%.2f", float(windowEnd) / float(platform::kSpeechSampleRate)) + "s");
    TaskCancellation::checkCancellation();

    const DecodingResult result = decodeWithFallback(state, encoded, state.options, relay);

    const double windowingStart = absoluteTimeNow();
    const SpecialTokens& special = tokenizer_->specialTokens();
    auto [seekerSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
        result, state.options, std::int64_t(state.allSegments.size()), seek, window.segmentSize, platform::kSpeechSampleRate,
        special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
    // The seek never moves backward, whatever the seeker returns.
    std::int64_t newSeek = std::max(seekerSeek, seek);

    // Word timings run only when the decoding cache carries alignment weights. They may push
    // newSeek forward, and the cap below is applied after them.
    if (state.options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
        segments = addWordTimings(state, result, segments, window, newSeek);
    }
    // maxWindowSeek caps how far one window may advance past its start.
    if (state.options.maxWindowSeek) newSeek = std::min(newSeek, seek + *state.options.maxWindowSeek);
    // Every window moves the seek on, so the loop ends whatever the seeker
    // and the options say (a maximum seek of 0 or less, say).
    if (newSeek <= seek) newSeek = windowEnd;

    // The next window starts from the prefilled prompt, with or without segments here.
    resetDecoderInputs(state);
    // A window without segments skips the windowing timings, so totalDecodingWindows counts only
    // windows that produced segments.
    if (!segments) return {newSeek, false};

    std::vector<TranscriptionSegment> kept = windowPostProcess(seek, window.segmentSize, std::move(*segments));
    if (state.options.verbose) {
        Logging::debug("Segments for window:");
        for (const auto& segment : kept) {
            Logging::debug("[" + formatted("%.2f", segment.start) + " --> " + formatted("%.2f", segment.end) + "] " +
                           segment.text);
        }
    }
    // The discovery callback sees the segments before they are moved into the run's lists.
    if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(kept);
    for (auto& segment : kept) {
        // Tokens are gathered in segment order; finalizeTranscriptionResult decodes this list for
        // the full text.
        state.allTokens.insert(state.allTokens.end(), segment.tokens.begin(), segment.tokens.end());
        state.allSegments.push_back(std::move(segment));
    }
    const double windowing = absoluteTimeNow() - windowingStart;
    updateTimings([&](TranscriptionTimings& t) {
        t.decodingWindowing += windowing;
        t.totalDecodingWindows += 1;
    });
    return {newSeek, true};
}

std::optional<std::vector<TranscriptionSegment>> TranscribeTask::addWordTimings(
    RunState& state, const DecodingResult& result, const std::optional<std::vector<TranscriptionSegment>>& segments,
    const Window& window, std::int64_t& newSeek) {
    const double start = absoluteTimeNow();
    // Missing segments are passed as an empty list. The timings argument is a snapshot taken
    // before this step's own timing is added.
    const auto timed = segmentSeeker_->addWordTimestamps(
        segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights, *tokenizer_,
        window.seek, window.segmentSize, Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
        static_cast<float>(double(window.seek) / double(platform::kSpeechSampleRate)), state.options, timings());
    const double elapsed = absoluteTimeNow() - start;
    updateTimings([&](TranscriptionTimings& t) {
        t.decodingWordTimestamps += elapsed;
        t.totalTimestampAlignmentRuns += 1;
    });
    // No word-timed segments makes runWindow report the window as having none.
    if (!timed) return std::nullopt;

    std::vector<TranscriptionSegment> kept;
    for (const auto& segment : *timed) {
        // Segments whose start is not before their end are dropped.
        if (segment.start < segment.end) kept.push_back(segment);
    }
    if (!kept.empty()) {
        // A word-timed end past the audio (or not a number) cannot move the
        // seek beyond the samples.
        const float endSamples = kept.back().end * float(platform::kSpeechSampleRate);
        const float lastSample = float(window.seek + window.segmentSize);
        if (!std::isnan(endSamples)) {
            const std::int64_t end =
                endSamples >= lastSample ? window.seek + window.segmentSize : static_cast<std::int64_t>(endSamples);
            // Word timings can only move the seek forward.
            newSeek = std::max(newSeek, end);
        }
    }
    if (state.options.verbose) {
        Logging::debug("Word timestamps:");
        for (const auto& segment : kept) {
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                std::string line = "[";
                line += formatted("%.3g", word.start);
                line += " -> ";
                line += formatted("%.3g", word.end);
                line += "] prob: " + describeNumber(word.probability) + ", word: " + word.word;
                Logging::debug(line);
            }
        }
    }
    return kept;
}

DecodingResult TranscribeTask::decodeWithFallback(RunState& state, const AudioEncoderOutputType& encoderSegment,
                                                  const DecodingOptions& decodingOptions,
                                                  const TranscriptionCallback& relay) {
    IntervalScope interval("Decode");
    const std::vector<platform::Float16>& ladder = state.temperatures;
    std::string ladderText = "[";
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        ladderText += (i ? ", " : "") + describeNumber(static_cast<float>(ladder[i]));
    }
    Logging::debug("Decoding with temperatures " + ladderText + "]");

    // Counted once per window, not per attempt, so seeded streams are numbered by (window,
    // attempt).
    const std::uint64_t windowNumber = state.windowsDecoded++;
    std::optional<DecodingResult> windowResult;
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        const platform::Float16 temperature = ladder[i];
        Logging::info("Decoding Temperature: " + describeNumber(static_cast<float>(temperature)));
        const double attemptStart = absoluteTimeNow();
        // A fresh sampler is built for each attempt with that rung's temperature.
        GreedyTokenSampler sampler(temperature, tokenizer_->specialTokens().endToken, decodingOptions);
        // An installed source wins and is shared by all attempts; otherwise a seed gives each
        // attempt its own stream.
        if (samplerUniformSource_) {
            sampler.setUniformSource(samplerUniformSource_);
        } else if (decodingOptions.seed) {
            // Each attempt of each window draws from its own stream, so a
            // window decodes the same way whatever the windows before it drew.
            sampler.setUniformSource(GreedyTokenSampler::seededUniformSource(
                GreedyTokenSampler::streamSeed(*decodingOptions.seed, windowNumber, i)));
        }
        // A local copy carries the detected language for this attempt only; the run's options stay
        // unchanged.
        DecodingOptions attemptOptions = decodingOptions;

        // Detection runs on every attempt, only for multilingual models, and only when no language
        // is set and detection is enabled.
        if (textDecoder_->isModelMultilingual() && !decodingOptions.language && decodingOptions.detectLanguage) {
            std::optional<DecodingResult> detection;
            try {
                detection = textDecoder_->detectLanguage(encoderSegment, state.decoderInputs, sampler,
                                                         decodingOptions, temperature);
            } catch (const CancellationError&) {
                // Cancellation propagates; any other detection error is logged and leaves the
                // language unset.
                throw;
            } catch (const std::exception& error) {
                Logging::debug("Language detection failed: " + std::string(error.what()));
            }
            attemptOptions.language = detection ? std::optional<std::string>(detection->language) : std::nullopt;
            // Overwritten on each attempt, so the run reports the latest detection.
            state.detectedLanguage = attemptOptions.language;
            if (decodingOptions.usePrefillPrompt) {
                // Re-prefilling rebuilds the prompt with the detected language, if any.
                state.decoderInputs = textDecoder_->prefillDecoderInputs(state.decoderInputs, attemptOptions);
            }
            Logging::debug("Prefill prompt updated to: " +
                           tokenStrings(state.decoderInputs->initialPrompt(), *tokenizer_));
            if (detection && detection->timings) {
                updateTimings([&](TranscriptionTimings& t) {
                    t.decodingPredictions += detection->timings->decodingPredictions;
                    t.decodingSampling += detection->timings->decodingSampling;
                });
            }
        }

        // Reports are delivered on another thread, possibly after the loop
        // has moved to the next window: the window they belong to is fixed here.
        TranscriptionCallback attemptRelay;
        if (relay) {
            const TranscriptionTimings now = timings();
            // The id is fixed now: windows that produced segments minus the latest fallback index,
            // read when this attempt starts.
            const auto windowId = static_cast<std::int64_t>(now.totalDecodingWindows - now.totalDecodingFallbacks);
            attemptRelay = [relay, windowId](const TranscriptionProgress& progress) {
                TranscriptionProgress stamped = progress;
                stamped.windowId = windowId;
                return relay(stamped);
            };
        }
        DecodingResult result =
            textDecoder_->decodeText(encoderSegment, state.decoderInputs, sampler, attemptOptions, attemptRelay);
        // A language from decoding is used only if detection left none.
        if (!state.detectedLanguage) state.detectedLanguage = result.language;
        if (result.timings) {
            const TranscriptionTimings& r = *result.timings;
            updateTimings([&](TranscriptionTimings& t) {
                // The earliest first-token time is kept, while the other timings accumulate.
                t.firstTokenTime = std::min(t.firstTokenTime, r.firstTokenTime);
                t.decodingPredictions += r.decodingPredictions;
                t.decodingFiltering += r.decodingFiltering;
                t.decodingSampling += r.decodingSampling;
                t.decodingNonPrediction += r.decodingNonPrediction;
                t.decodingKvCaching += r.decodingKvCaching;
                t.totalDecodingLoops += r.totalDecodingLoops;
                t.totalKVUpdateRuns += r.totalKVUpdateRuns;
            });
        }
        const std::optional<DecodingFallback> fallback = result.fallback;
        windowResult = std::move(result);
        // The first attempt that needs no fallback ends the loop. If every attempt asks for
        // fallback, the last attempt's result is returned.
        if (!fallback || !fallback->needsFallback) break;

        state.fallbackCount = std::int64_t(i);
        const double attemptTime = absoluteTimeNow() - attemptStart;
        updateTimings([&](TranscriptionTimings& t) {
            t.decodingFallback += attemptTime;
            t.totalDecodingFallbacks = double(state.fallbackCount);  // the latest attempt's index, not a sum
        });
        // Rewinds the inputs so the next temperature decodes from the prefilled prompt, not from
        // this attempt's tokens.
        resetDecoderInputs(state);
        Logging::info("Fallback #" + std::to_string(state.fallbackCount + 1) + " (" + fallback->fallbackReason + ")");
    }
    if (!windowResult) throw WhisperError::decodingFailed("Decoding failed");
    return std::move(*windowResult);
}

TranscriptionResult TranscribeTask::finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                 std::vector<TranscriptionSegment> segments,
                                                                 const std::optional<std::string>& language,
                                                                 const TranscriptionTimings& timings) {
    const std::int64_t specialBegin = tokenizer_->specialTokens().specialTokenBegin;
    std::vector<std::int64_t> textTokens;
    textTokens.reserve(tokens.size());
    for (auto token : tokens) {
        // Drops every id at or above specialTokenBegin, so only text tokens reach the decoder.
        if (token < specialBegin) textTokens.push_back(token);
    }
    const std::string decoded = tokenizer_->decode(textTokens);
    // Surrounding whitespace is trimmed, and the default language code stands in when none was
    // detected.
    return TranscriptionResult(std::string(trimmingWhitespace(decoded)), std::move(segments),
                               language.value_or(std::string(Constants::defaultLanguageCode)), timings, std::nullopt);
}

}  // namespace zaziziroda
