// One dictation: start, confirm with its 150 ms tail, cancel, transcription,
// clean-up, history, paste and retry.

#include "app/core/AppModelImpl.h"
#include "app/core/TextRules.h"
#include "platform/base/Logger.h"

namespace app {
namespace {

using platform::desktop::DictationSound;
constexpr auto kTail = std::chrono::milliseconds(150);
// Muting waits for the start sound, which plays on the output it mutes; a
// player that never reports the end holds it back no longer than this.
constexpr auto kStartSoundLimit = std::chrono::seconds(2);

}  // namespace

void AppModel::Impl::toggleRecording() {
    // Stopping is never gated: a permission withdrawn mid-recording must not
    // leave the microphone running.
    if (isRecording) {
        stopRecording();
        return;
    }
    if (micPermission != PermissionStatus::granted || !accessibilityPermission) return;
    startRecording();
}

void AppModel::Impl::startRecording() {
    if (isRecording || !engine) return;
    // A dictation still in its tail ends now, with its own samples, before
    // the recorder is restarted for this one.
    settlePendingTail();
    const std::uint64_t dictation = ++generation;

    duckingWanted = playbackDuckingEnabled;
    s.soundPlayer.playThen(DictationSound::start, [postBack = poster(), dictation] {
        postBack([dictation](Impl& self) { self.beginDuckingFor(dictation); });
    });
    if (duckingWanted) postAfter(kStartSoundLimit, [dictation](Impl& self) { self.beginDuckingFor(dictation); });
    targetAppPID = s.windowSystem.frontmostProcess();
    setTranscript("");
    setIsRecording(true);
    setStatus("Listening...");
    targetAppWindowFrame.reset();
    if (targetAppPID) targetAppWindowFrame = getAppWindowFrame(*targetAppPID);
    hotkeys->registerRecordingKeys();
    if (clickToConfirmEnabled) startMouseMonitoring();
    positionIndicatorAtCursor();
    startAudioMonitoring();

    // Asking may wait for the sound server: not on the main queue, and not
    // behind the clipboard work of an earlier paste on the desktop queue.
    s.microphoneQueue->async([microphone = &s.microphonePermission, postBack = poster(), dictation] {
        microphone->request([postBack, dictation](bool granted) {
            postBack([dictation, granted](Impl& self) { self.microphoneAnswered(dictation, granted); });
        });
    });
}

void AppModel::Impl::microphoneAnswered(std::uint64_t dictation, bool granted) {
    // Cancelled or replaced meanwhile: this answer starts nothing.
    if (generation != dictation || !isRecording) return;
    if (!granted) {
        setStatus("Mic permission denied");
        teardownRecording();
        return;
    }
    try {
        recorder.startRecording();
    } catch (const std::exception& e) {
        setStatus(std::string("Failed: ") + e.what());
        teardownRecording();
    }
}

// After a refused microphone or a recorder that cannot start: everything the
// start set up is taken down, as a cancel would, without its sound or status.
void AppModel::Impl::teardownRecording() {
    setIsRecording(false);
    stopAudioMonitoring();
    endDuckingIfBegun();
    stopMouseMonitoring();
    hotkeys->unregisterRecordingKeys();
    hidePanel();
}

void AppModel::Impl::beginDuckingFor(std::uint64_t dictation) {
    // Only for the recording that asked, while it runs, and once.
    if (generation != dictation || !isRecording || !duckingWanted || duckingBegun) return;
    duckingBegun = true;
    ducker.beginDucking();
}

void AppModel::Impl::endDuckingIfBegun() {
    // What was begun is ended, whatever the setting says by now; what was
    // not begun yet never will be.
    duckingWanted = false;
    if (!duckingBegun) return;
    duckingBegun = false;
    ducker.endDucking();
}

void AppModel::Impl::hidePanel() {
    ++indicatorPlacement;  // a caret answer still on its way must not show it again
    if (!panel) return;
    panel->orderOut();
    panel->setIgnoresMouseEvents(true);
}

void AppModel::Impl::stopRecording() {
    if (!isRecording || !engine || !decodingOptions) return;
    setIsRecording(false);
    s.soundPlayer.play(DictationSound::confirm);
    stopAudioMonitoring();
    stopMouseMonitoring();
    hotkeys->unregisterRecordingKeys();
    endDuckingIfBegun();
    // The microphone keeps recording for the tail so the last word is whole.
    const std::uint64_t dictation = generation;
    auto task = postAfter(kTail, [dictation](Impl& self) { self.finishTail(dictation); });
    pendingTail = PendingTail{task, dictation, engine, *decodingOptions, targetAppPID};
}

void AppModel::Impl::settlePendingTail() {
    if (!pendingTail) return;
    s.mainQueue.cancel(pendingTail->task);
    finishTail(pendingTail->generation);
}

void AppModel::Impl::finishTail(std::uint64_t dictation) {
    if (!pendingTail || pendingTail->generation != dictation) return;
    PendingTail tail = std::move(*pendingTail);
    pendingTail.reset();
    recorder.stopRecording();
    finalizeRecording(tail.engine, tail.options, tail.target, tail.generation);
}

void AppModel::Impl::cancelRecording() {
    if (!isRecording) return;
    s.soundPlayer.play(DictationSound::cancel);
    stopAudioMonitoring();
    stopMouseMonitoring();
    hotkeys->unregisterRecordingKeys();
    recorder.stopRecording();
    endDuckingIfBegun();
    setIsRecording(false);
    hidePanel();
    setStatus("Cancelled");
}

void AppModel::Impl::finalizeRecording(std::shared_ptr<SpeechEngine> withEngine,
                                       const zaziziroda::DecodingOptions& options, std::optional<ProcessId> target,
                                       std::uint64_t dictation) {
    beginTranscription();
    setStatus("Transcribing...");
    auto samples = std::make_shared<const std::vector<float>>(recorder.samples());
    lastRecordedSamples = samples;
    lastRecordedTarget = target;
    lastRecordedGeneration = dictation;
    setCanRetry(false);
    runTranscription(std::move(withEngine), std::move(samples), options, target, false, dictation);
}

void AppModel::Impl::runTranscription(std::shared_ptr<SpeechEngine> withEngine,
                                      std::shared_ptr<const std::vector<float>> samples,
                                      zaziziroda::DecodingOptions options, std::optional<ProcessId> target,
                                      bool isRetry, std::uint64_t dictation) {
    // One transcription at a time: the engine holds no lock of its own, and a
    // retry may overlap a new dictation.
    s.transcriptionQueue->async([postBack = poster(), withEngine, samples, options, target, isRetry, dictation] {
        try {
            std::string text = withEngine->transcribe(*samples, options);
            postBack([text, target, dictation](Impl& self) { self.completeTranscription(text, target, dictation); });
        } catch (...) {
            postBack([isRetry, dictation](Impl& self) { self.failTranscription(isRetry, dictation); });
        }
    });
}

void AppModel::Impl::beginTranscription() {
    ++transcriptionsRunning;
    setIsTranscribing(true);
}

void AppModel::Impl::endTranscription() {
    // A retry and a new dictation may transcribe one after the other: the
    // flag stays up until the last of them has ended.
    if (transcriptionsRunning > 0) --transcriptionsRunning;
    setIsTranscribing(transcriptionsRunning > 0);
}

// The indicator and the status line belong to the dictation under way: an
// older one that ends while a newer one records, is in its tail or
// transcribes leaves them alone (a newer one that was cancelled is not under
// way). Called after the ending transcription has been counted out.
bool AppModel::Impl::ownsIndicator(std::uint64_t dictation) const {
    if (dictation == generation) return true;
    const bool newerTranscribing = lastRecordedGeneration > dictation && transcriptionsRunning > 0;
    return !isRecording && !pendingTail && !newerTranscribing;
}

// The kept samples belong to the dictation that recorded them.
void AppModel::Impl::completeTranscription(const std::string& rawText, std::optional<ProcessId> target,
                                           std::uint64_t dictation) {
    std::string text = cleanTranscription(rawText);
    endTranscription();
    const bool latest = ownsIndicator(dictation);
    if (latest) hidePanel();
    setTranscript(text);
    if (text.empty()) {
        if (latest) setStatus("No speech");
        if (lastRecordedGeneration == dictation) lastRecordedSamples.reset();
        return;
    }
    // The paste first: recording the text in the history tells every view
    // that shows it and saves it, and none of that work may hold up the keys.
    // It follows the paste keys (with a target, after its activation poll,
    // which the save of a long history would otherwise hold up).
    std::weak_ptr<Impl> weak = weak_from_this();
    auto done = [weak, text, dictation](PasteResult result) {
        auto self = weak.lock();
        if (!self) return;
        const bool latestNow = self->ownsIndicator(dictation);
        if (result == PasteResult::failed) {
            if (latestNow) self->setStatus("Paste may have failed");
            self->showPasteFailureNotification(text);
        } else {
            if (latestNow) self->setStatus(self->readyStatus());
            if (self->lastRecordedGeneration == dictation) self->lastRecordedSamples.reset();
        }
    };
    paste(text, target, done, [weak, text] {
        if (auto self = weak.lock()) self->addToHistory(text);
    });
}

void AppModel::Impl::failTranscription(bool isRetry, std::uint64_t dictation) {
    endTranscription();
    if (lastRecordedGeneration != dictation) {
        // A newer dictation's samples took the place of these: nothing is
        // left to retry, and the newer dictation's state stays as it is.
        platform::Logger("com.harmelund.velmorand", "Dictation")
            .error("The transcription of an earlier dictation failed after a newer one began");
        return;
    }
    setCanRetry(true);
    const bool latest = ownsIndicator(dictation);
    if (isRetry) {
        if (latest) setStatus("Retry failed (Try again)");
        return;
    }
    if (!latest) return;
    setStatus("Transcription failed (Retry available)");
    if (panel) {
        panel->setIgnoresMouseEvents(false);
        positionIndicatorAtCursor();
    }
}

void AppModel::Impl::retryTranscription() {
    if (!lastRecordedSamples || lastRecordedSamples->empty() || !engine || !decodingOptions) {
        setStatus("No recording to retry");
        return;
    }
    setCanRetry(false);
    beginTranscription();
    setStatus("Retrying...");
    runTranscription(engine, lastRecordedSamples, *decodingOptions, lastRecordedTarget, true, lastRecordedGeneration);
}

}  // namespace app
