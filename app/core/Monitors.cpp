// The level meter and silence countdown of a recording, the click that
// confirms it, and the permission state.

#include <algorithm>
#include <cmath>

#include "app/core/AppModelImpl.h"

namespace app {
namespace {

constexpr auto kLevelPeriod = std::chrono::milliseconds(50);
constexpr auto kPermissionPeriod = std::chrono::seconds(2);
constexpr std::size_t kLevelWindow = 1600;   // 0.1 s at 16 kHz
constexpr std::size_t kSpeechWindow = 8000;  // 0.5 s at 16 kHz
constexpr double kSpeechThreshold = 0.0002;  // mean square

// Averages the squares of the last min(lastCount, size) samples; dividing by at least one makes an
// empty buffer give 0 rather than a division by zero.
double meanSquare(const std::vector<float>& samples, std::size_t lastCount) {
    std::size_t n = std::min(lastCount, samples.size());
    double sum = 0;
    for (std::size_t i = samples.size() - n; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return sum / double(std::max<std::size_t>(n, 1));
}

// Restricted and denied both become denied; the trailing return covers values outside the listed
// cases.
PermissionStatus fromAuthorization(platform::desktop::MicrophoneAuthorization a) {
    using A = platform::desktop::MicrophoneAuthorization;
    switch (a) {
        case A::notDetermined: return PermissionStatus::notDetermined;
        case A::restricted:
        case A::denied: return PermissionStatus::denied;
        case A::authorized: return PermissionStatus::granted;
        case A::unknown: return PermissionStatus::unknown;
        case A::noSoundServer: return PermissionStatus::noSoundServer;
    }
    return PermissionStatus::unknown;
}

}  // namespace

void AppModel::Impl::startAudioMonitoring() {
    speechDetected = false;
    // A new recording starts with no speech seen and no countdown left from the previous one.
    if (silenceCountdownTask) s.mainQueue.cancel(*silenceCountdownTask);
    silenceCountdownTask.reset();
    if (audioMonitorTask) s.mainQueue.cancel(*audioMonitorTask);
    audioMonitorTask = postAfter(kLevelPeriod, [](Impl& self) { self.levelTick(); });
}

void AppModel::Impl::levelTick() {
    // This tick is the task being run, so its id is cleared; every tick schedules the next one
    // itself, and a tick after recording stops ends the chain.
    audioMonitorTask.reset();
    if (!isRecording) return;
    // One read of 0.5 s serves both checks; the meter uses only its last 0.1 s.
    std::vector<float> recent = recorder.lastSamples(kSpeechWindow);
    if (!recent.empty()) {
        // The RMS is scaled by ten and capped at 1: an RMS of 0.05 gives 0.5. A fall from 0.5 to
        // 0.1 shows as 0.1 × 0.15 + 0.5 × 0.85 = 0.44.
        float level = static_cast<float>(std::min(1.0, std::sqrt(meanSquare(recent, kLevelWindow)) * 10.0));
        // Rises show at once; falls are smoothed.
        setAudioLevel(audioLevel < level ? level : level * 0.15f + audioLevel * 0.85f);
        // Speech within the last half second cancels any countdown; a countdown starts only after
        // speech has been heard, and only one at a time.
        if (meanSquare(recent, kSpeechWindow) > kSpeechThreshold) {
            speechDetected = true;
            if (silenceCountdownTask) s.mainQueue.cancel(*silenceCountdownTask);
            silenceCountdownTask.reset();
        } else if (speechDetected && !silenceCountdownTask && silenceAutoConfirmEnabled) {
            // The timeout in seconds is converted to nanoseconds; when it expires it stops the
            // recording, unless the recording has already ended.
            silenceCountdownTask = postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::duration<double>(kSilenceTimeout)),
                                             [](Impl& self) {
                                                 if (self.isRecording) self.stopRecording();
                                             });
        }
    }
    // Rescheduled even when no samples were available yet, so the meter keeps polling.
    audioMonitorTask = postAfter(kLevelPeriod, [](Impl& self) { self.levelTick(); });
}

void AppModel::Impl::stopAudioMonitoring() {
    if (audioMonitorTask) s.mainQueue.cancel(*audioMonitorTask);
    audioMonitorTask.reset();
    if (silenceCountdownTask) s.mainQueue.cancel(*silenceCountdownTask);
    silenceCountdownTask.reset();
    speechDetected = false;
    setAudioLevel(0);
}

void AppModel::Impl::startMouseMonitoring() {
    std::weak_ptr<Impl> weak = weak_from_this();
    // The callback holds only a weak reference, and the stop is posted to the main queue, where
    // isRecording is checked again because the recording may have ended in between.
    mouseMonitorActive = s.mouseMonitor.start([weak](Point point) {
        auto self = weak.lock();
        if (!self || !self->isRecording || !self->targetAppWindowFrame) return;
        if (self->targetAppWindowFrame->contains(point))
            self->post([](Impl& model) {
                if (model.isRecording) model.stopRecording();
            });
    });
}

void AppModel::Impl::stopMouseMonitoring() {
    // The monitor is stopped only if start reported that it was running.
    if (mouseMonitorActive) s.mouseMonitor.stop();
    mouseMonitorActive = false;
    targetAppWindowFrame.reset();
}

// The microphone check talks to the sound server, which may be slow or
// absent: it runs on the microphone queue, and the answer is applied when it
// has been posted back.
void AppModel::Impl::checkPermissions(std::function<void(Impl&)> then) {
    s.microphoneQueue->async([microphone = &s.microphonePermission, accessibility = &s.accessibility,
                              postBack = poster(), then = std::move(then)] {
        const auto authorization = microphone->status();
        const bool trusted = accessibility->isTrusted();
        postBack([authorization, trusted, then](Impl& model) {
            model.applyPermissions(authorization, trusted);
            if (then) then(model);
        });
    });
}

void AppModel::Impl::refreshPermissions() { checkPermissions({}); }

void AppModel::Impl::applyPermissions(platform::desktop::MicrophoneAuthorization microphone, bool trusted) {
    micPermission = fromAuthorization(microphone);
    publish(AppModelProperty::micPermission);
    accessibilityPermission = trusted;
    publish(AppModelProperty::accessibilityPermission);
}

void AppModel::Impl::schedulePermissionPoll() {
    // The next check is planned once this one has answered.
    permissionPollTask = postAfter(kPermissionPeriod, [](Impl& self) {
        self.permissionPollTask.reset();
        self.checkPermissions([](Impl& model) { model.schedulePermissionPoll(); });
    });
}

void AppModel::Impl::requestMicrophonePermission() {
    s.microphoneQueue->async([microphone = &s.microphonePermission, postBack = poster()] {
        // The granted flag is ignored; the status is read again through the same path as every
        // other check.
        microphone->request([postBack](bool) { postBack([](Impl& self) { self.refreshPermissions(); }); });
    });
}

}  // namespace app
