#pragma once

// Live transcription while the user speaks. The transcriber records through
// an audio processor and, in a loop, transcribes everything captured so far
// with its own TranscribeTask, skipping passes while less than a second of
// new audio has arrived or (with voice detection on) no voice is heard.
// Segments followed by enough newer ones are confirmed and kept; the newest
// stay unconfirmed and are replaced by the next pass. Decoding of each pass
// starts at the end of the last confirmed segment.
//
//   auto transcriber = std::make_shared<AudioStreamTranscriber>(
//       encoder, featureExtractor, seeker, decoder, tokenizer, audioProcessor, options,
//       /*requiredSegmentsForConfirmation=*/2, /*silenceThreshold=*/0.3f, /*compressionCheckWindow=*/60,
//       /*useVAD=*/true, [](const auto& oldState, const auto& newState) { show(newState.currentText); });
//   std::jthread loop([&] { transcriber->startStreamTranscription(); });
//   ...
//   transcriber->stopStreamTranscription();
//
// Hold it by std::shared_ptr: capture and progress callbacks reach it through
// weak references and do nothing once it is gone. State changes are
// serialised by one lock; the state-change callback runs under that lock, on
// whichever thread changed the state (the loop, the capture thread or a
// decoder report thread), and must not call back into the transcriber.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/AudioEncoding.h"
#include "ZazizirOda/core/AudioProcessing.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/FeatureExtracting.h"
#include "ZazizirOda/core/SegmentSeeking.h"
#include "ZazizirOda/core/TextDecoding.h"
#include "ZazizirOda/core/TranscriptionProgress.h"
#include "ZazizirOda/core/TranscriptionResult.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/WhisperTokenizer.h"
#include "ZazizirOda/decoding/TranscribeTask.h"

namespace zaziziroda {

class AudioStreamTranscriber : public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
    struct State {
        bool isRecording = false;
        std::int64_t currentFallbacks = 0;
        std::int64_t lastBufferSize = 0;               // samples at the start of the latest pass
        float lastConfirmedSegmentEndSeconds = 0;      // later passes decode from here
        std::vector<float> bufferEnergy;               // relative energy of every captured buffer
        std::string currentText;                       // the decoding in progress, or the waiting text
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;      // abandoned decodings of the running pass

        friend bool operator==(const State&, const State&) = default;
    };

    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;
    // Asks for the microphone; the default asks the platform.
    using PermissionRequest = std::function<bool()>;

    static constexpr std::string_view waitingText = "Waiting for speech...";

    AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                           std::shared_ptr<FeatureExtracting> featureExtractor,
                           std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                           std::shared_ptr<WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
                           DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation,
                           float silenceThreshold, std::int64_t compressionCheckWindow, bool useVAD,
                           StateChangeCallback stateChangeCallback = {}, PermissionRequest requestPermission = {});
    virtual ~AudioStreamTranscriber() = default;
    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    // Starts capture and runs passes until stopped, a pass fails, or the
    // caller's stop token (TaskCancellation::Scope) asks to stop; returns
    // when the loop has ended and its last progress reports have reached the
    // state, so no state-change callback follows the return. One loop at a
    // time: a second call while one runs returns at once; a call after a
    // stop whose loop is still in its pass waits for that loop to end (a
    // stop or a later start meanwhile makes it return without starting).
    // A refused permission is logged and returns. A failing capture start is
    // rethrown after capture is stopped and recording cleared. Every start
    // begins afresh: nothing confirmed in an earlier recording is kept.
    void startStreamTranscription();
    // Stops capture; the loop ends after the pass it is in, and a start
    // still waiting for a loop to end gives up.
    void stopStreamTranscription();

    State state() const;
    // The early-stop answer for one progress report: false stops the
    // decoding when the newest `compressionCheckWindow` tokens compress
    // better than the options allow, or the average log-probability is below
    // their threshold; an absent threshold is no test.
    static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                               std::int64_t compressionCheckWindow);

protected:
    // Follows one progress report of the running pass: a text shorter than
    // the current one is a new decoding (the next window, or a stopped one);
    // with the same fallback count the abandoned text goes to
    // unconfirmedText, with another count only the fallback is logged.
    // Then the text and the count become the current ones.
    virtual void onProgressCallback(const TranscriptionProgress& progress);

private:
    class LoopClaim;
    // Makes this call the loop's owner; false when it must not run a loop.
    bool claimLoop();
    bool stopRequested();
    template <typename Body>
    void modifyState(Body&& body);
    void onAudioBufferCallback();
    void transcribeCurrentBuffer();
    TranscriptionResult transcribeAudioSamples(const std::vector<float>& samples);
    // Waits 100 ms; throws CancellationError when the caller cancels.
    void pause() const;

    // Taken before stateMutex_ when both are held.
    std::mutex loopMutex_;
    std::condition_variable loopEnded_;
    bool loopClaimed_ = false;       // a start owns the loop until it returns
    bool loopStopped_ = false;       // that loop was asked to stop
    std::uint64_t startTicket_ = 0;  // moves on with every start and stop
    mutable std::mutex stateMutex_;
    State state_;
    StateChangeCallback stateChangeCallback_;
    std::int64_t requiredSegmentsForConfirmation_;
    bool useVAD_;
    float silenceThreshold_;
    std::int64_t compressionCheckWindow_;
    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    DecodingOptions decodingOptions_;
    PermissionRequest requestPermission_;
};

}  // namespace zaziziroda
