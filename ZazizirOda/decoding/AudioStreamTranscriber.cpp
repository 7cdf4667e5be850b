/*
 * Runs live transcription in a loop. startStreamTranscription claims the single loop slot through
 * claimLoop and a LoopClaim guard, resets State and starts capture, whose buffer callback
 * refreshes the energies; it then calls transcribeCurrentBuffer until a stop or an error. Each
 * pass reads every captured sample and either waits 100 ms or runs the shared TranscribeTask from
 * the last confirmed end, then splits the segments into confirmed and unconfirmed. Every State
 * change goes through modifyState, which holds stateMutex_ and reports old and new state.
 * loopMutex_, loopClaimed_, loopStopped_ and startTicket_ coordinate starts and stops across
 * threads.
 */
#include "ZazizirOda/decoding/AudioStreamTranscriber.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Tokenizers/Unicode.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/TextUtilities.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {
namespace {

// Held as float so that sample counts divided by it give fractional seconds rather than whole
// ones.
constexpr float kSampleRate = float(platform::kSpeechSampleRate);

// Whether `run` appears in `list` as a contiguous stretch of equal segments.
bool containsRun(const std::vector<TranscriptionSegment>& list, const std::vector<TranscriptionSegment>& run) {
    // Compares segments with their operator==. An empty run matches at list.begin(), so it counts
    // as found only in a non-empty list; the caller passes only non-empty runs.
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

}  // namespace

// transcribeTask_ is declared before audioProcessor_, so it is built first and copies the
// audioProcessor parameter before that parameter is moved into the member. An empty permission
// request falls back to AudioProcessor::requestRecordPermission.
AudioStreamTranscriber::AudioStreamTranscriber(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
    std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
    PermissionRequest requestPermission)
    : stateChangeCallback_(std::move(stateChangeCallback)),
      requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::make_shared<TranscribeTask>(TranscriptionTimings{}, std::make_shared<Progress>(),
                                                       audioProcessor, std::move(audioEncoder),
                                                       std::move(featureExtractor), std::move(segmentSeeker),
                                                       std::move(textDecoder), std::move(tokenizer))),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)),
      requestPermission_(requestPermission ? std::move(requestPermission)
                                           : PermissionRequest(&AudioProcessor::requestRecordPermission)) {}

// Returns a copy taken under the lock, so callers never see a half-made change.
AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

// The callback fires on every call, even when body changes nothing, so old and new may compare
// equal. stateMutex_ is not recursive: a callback that calls state() or modifyState would
// deadlock.
template <typename Body>
void AudioStreamTranscriber::modifyState(Body&& body) {
    std::lock_guard lock(stateMutex_);
    State old = state_;
    body(state_);
    if (stateChangeCallback_) stateChangeCallback_(old, state_);
}

// Gives up the loop on every way out of startStreamTranscription.
class AudioStreamTranscriber::LoopClaim {
public:
    explicit LoopClaim(AudioStreamTranscriber& owner) : owner_(owner) {}
    // Clears the claim under loopMutex_ and then wakes any start waiting in claimLoop, so it can
    // take the loop over.
    ~LoopClaim() {
        {
            std::lock_guard lock(owner_.loopMutex_);
            owner_.loopClaimed_ = false;
        }
        owner_.loopEnded_.notify_all();
    }
    LoopClaim(const LoopClaim&) = delete;
    LoopClaim& operator=(const LoopClaim&) = delete;

private:
    AudioStreamTranscriber& owner_;
};

// Example: loop A was stopped but is still in its pass. Start B takes ticket 5 and waits. A stop
// bumps the ticket to 6, which wakes B; B sees 6 ≠ 5 and returns false. A later start C would also
// take ticket 6 and make B give up in the same way.
bool AudioStreamTranscriber::claimLoop() {
    std::unique_lock lock(loopMutex_);
    // A loop that is claimed and not asked to stop is running, so this call must not start
    // another.
    if (loopClaimed_ && !loopStopped_) return false;  // one is running
    // A stopped loop may still be in its pass: the task runs one pass at a
    // time, so this start waits for that loop to end. A later start or a
    // stop meanwhile takes its place.
    const std::uint64_t ticket = ++startTicket_;
    loopEnded_.wait(lock, [&] { return !loopClaimed_ || startTicket_ != ticket; });
    if (startTicket_ != ticket) return false;
    loopClaimed_ = true;
    loopStopped_ = false;
    return true;
}

bool AudioStreamTranscriber::stopRequested() {
    std::lock_guard lock(loopMutex_);
    return loopStopped_;
}

void AudioStreamTranscriber::startStreamTranscription() {
    // The guard is built only after a successful claim, so a refused call never clears another
    // call's loopClaimed_.
    if (!claimLoop()) return;
    const LoopClaim claim(*this);
    if (!requestPermission_()) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    {
        // Under the loop lock, so a stop either comes before (and this start
        // ends here) or after (and sees the recording it ends).
        std::lock_guard lock(loopMutex_);
        if (loopStopped_) return;
        // A new recording starts from nothing: the processor's capture
        // starts empty again, so sizes, confirmed times and energies of an
        // earlier one would hold the new passes back.
        modifyState([](State& s) {
            s = State{};
            s.isRecording = true;
        });
    }

    // The capture callback holds only a weak reference, so it does nothing once the transcriber is
    // destroyed, or if it was never owned by a shared_ptr.
    std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    try {
        audioProcessor_->startRecordingLive(std::nullopt, [weak](const std::vector<float>&) {
            if (auto self = weak.lock()) self->onAudioBufferCallback();
        });
    } catch (...) {
        // A failing capture start leaves recording cleared and capture stopped before the
        // exception goes on. The LoopClaim still releases the loop.
        modifyState([](State& s) { s.isRecording = false; });
        audioProcessor_->stopRecording();
        throw;
    }
    if (stopRequested()) {
        // Stopped while the capture was starting: its stop came too early.
        audioProcessor_->stopRecording();
        return;
    }
    Logging::info("Realtime transcription has started");

    // Both checks are needed: a pass error clears isRecording, while stopStreamTranscription sets
    // loopStopped_.
    while (state().isRecording && !stopRequested()) {
        try {
            transcribeCurrentBuffer();
        } catch (const std::exception& error) {
            Logging::error("Error: " + std::string(error.what()));
            modifyState([](State& s) { s.isRecording = false; });
            audioProcessor_->stopRecording();
            break;
        }
    }
}

// Sets the flag, bumps the ticket and clears recording under loopMutex_, taking stateMutex_ inside
// it in the documented order. It does not wait for the loop; the running pass finishes first.
void AudioStreamTranscriber::stopStreamTranscription() {
    {
        std::lock_guard lock(loopMutex_);
        loopStopped_ = true;
        ++startTicket_;  // a start waiting for the previous loop gives up
        modifyState([](State& s) { s.isRecording = false; });
    }
    loopEnded_.notify_all();
    audioProcessor_->stopRecording();
    Logging::info("Realtime transcription has ended");
}

// Runs on the capture thread and replaces bufferEnergy with the processor's whole energy list each
// time.
void AudioStreamTranscriber::onAudioBufferCallback() {
    const std::vector<float> energy = audioProcessor_->relativeEnergy();
    modifyState([&](State& s) { s.bufferEnergy = energy; });
}

// Polls for cancellation every 5 ms, so a cancel ends the wait within about one poll. The final
// check covers a cancel that arrives during the last sleep.
void AudioStreamTranscriber::pause() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        TaskCancellation::checkCancellation();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TaskCancellation::checkCancellation();
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
    const std::vector<float> samples = audioProcessor_->audioSamples();
    const std::int64_t count = std::int64_t(samples.size());
    // New audio is measured against the size at the start of the latest pass, not the latest wait.
    // Samples skipped by waits therefore keep adding up.
    const float newSeconds = float(count - state().lastBufferSize) / kSampleRate;

    const auto wait = [&] {
        modifyState([](State& s) {
            // The waiting text fills only an empty currentText, so the last decoded text stays
            // visible between passes.
            if (s.currentText.empty()) s.currentText = waitingText;
        });
        pause();
    };
    // Written negated so that exactly one second also waits; more than a second of new audio is
    // needed to run a pass.
    if (!(newSeconds > 1.0f)) {
        wait();
        return;
    }
    if (useVAD_) {
        const std::vector<float> energy = audioProcessor_->relativeEnergy();
        if (!AudioProcessor::isVoiceDetected(energy, newSeconds, silenceThreshold_)) {
            Logging::debug("No voice detected, skipping transcribe");
            wait();  // the skipped audio counts again in the next pass
            return;
        }
    }
    // Recorded before the pass, so samples captured while it runs count as new audio in the next
    // pass.
    modifyState([&](State& s) { s.lastBufferSize = count; });

    const TranscriptionResult result = transcribeAudioSamples(samples);
    // Clears what onProgressCallback built up during the pass; only the segments below carry the
    // result forward.
    modifyState([](State& s) { s.currentText.clear(); });
    modifyState([](State& s) { s.unconfirmedText.clear(); });

    const std::vector<TranscriptionSegment> segments = result.segments();
    // A negative setting counts as 0. Example: with 5 segments and 2 required, the first 3 are
    // confirmed and the last 2 stay unconfirmed; with 2 or fewer, all stay unconfirmed.
    const auto required = std::size_t(std::max<std::int64_t>(requiredSegmentsForConfirmation_, 0));
    if (segments.size() <= required) {
        modifyState([&](State& s) { s.unconfirmedSegments = segments; });
        return;
    }
    const auto split = segments.end() - std::ptrdiff_t(required);
    const std::vector<TranscriptionSegment> confirmed(segments.begin(), split);
    const std::vector<TranscriptionSegment> remaining(split, segments.end());
    modifyState([&](State& s) {
        // Confirms only when this pass reaches past the last confirmed end. containsRun keeps an
        // identical run from being appended twice.
        if (!confirmed.empty() && confirmed.back().end > s.lastConfirmedSegmentEndSeconds) {
            s.lastConfirmedSegmentEndSeconds = confirmed.back().end;
            if (!containsRun(s.confirmedSegments, confirmed)) {
                s.confirmedSegments.insert(s.confirmedSegments.end(), confirmed.begin(), confirmed.end());
            }
        }
    });
    modifyState([&](State& s) { s.unconfirmedSegments = remaining; });
}

// Each pass copies the options and clips decoding to start at the last confirmed end. The callback
// captures the copy, the window and a weak reference, so a running decoding does not keep the
// transcriber alive.
TranscriptionResult AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float>& samples) {
    DecodingOptions options = decodingOptions_;
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    const std::int64_t checkWindow = compressionCheckWindow_;
    std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
    const TranscriptionCallback callback = [weak, options, checkWindow](const TranscriptionProgress& progress) {
        if (auto self = weak.lock()) self->onProgressCallback(progress);
        return shouldStopEarly(progress, options, checkWindow);
    };
    return transcribeTask_->run(samples, options, callback);
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            std::int64_t compressionCheckWindow) {
    // A negative window counts as 0. Example: with a window of 60 and 80 tokens, tokens 20 to 79
    // are measured. With 60 or fewer tokens, the ratio test is skipped.
    const auto window = std::size_t(std::max<std::int64_t>(compressionCheckWindow, 0));
    if (options.compressionRatioThreshold && progress.tokens.size() > window) {
        const std::span<const std::int64_t> newest(progress.tokens.data() + (progress.tokens.size() - window), window);
        if (TextUtilities::compressionRatio(newest) > *options.compressionRatioThreshold) return false;
    }
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) {
        return false;
    }
    // No opinion: the decoding goes on as far as this transcriber is concerned.
    return std::nullopt;
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
    const auto fallbacks = static_cast<std::int64_t>(progress.timings.totalDecodingFallbacks);
    // Counts Unicode characters, not bytes, so multibyte text compares by length as it is shown.
    const std::size_t characters = tokenizers::unicode::characterCount(progress.text);
    bool fallbackOccurred = false;
    modifyState([&](State& s) {
        // Example: the current text "hello world" (11 characters) and a report "hi" (2) with an
        // unchanged fallback count push "hello world" into unconfirmedText.
        if (characters < tokenizers::unicode::characterCount(s.currentText)) {
            if (fallbacks == s.currentFallbacks) {
                s.unconfirmedText.push_back(s.currentText);
            } else {
                fallbackOccurred = true;
            }
        }
    });
    // Logged after modifyState returns, so logging never runs under stateMutex_.
    if (fallbackOccurred) Logging::info("Fallback occured: " + std::to_string(fallbacks));
    modifyState([&](State& s) { s.currentText = progress.text; });
    modifyState([&](State& s) { s.currentFallbacks = fallbacks; });
}

}  // namespace zaziziroda
