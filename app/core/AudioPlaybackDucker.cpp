/*
 * Begin and end are queued as jobs that hold the shared State, not the ducker, so each job can
 * still run under State's mutex after the ducker is gone. A begin reads the output's state, keeps
 * it and mutes. An end sets volume and mute back from that kept state and drops it. Close does the
 * same restore at once on the calling thread and marks the state closed, so any begin still queued
 * then does nothing.
 */
#include "app/core/AudioPlaybackDucker.h"

#include "platform/base/Logger.h"

namespace app {

AudioPlaybackDucker::AudioPlaybackDucker(platform::desktop::OutputVolume& output, std::shared_ptr<Executor> queue)
    : state_(std::make_shared<State>(output)), queue_(std::move(queue)) {}

void AudioPlaybackDucker::beginDucking() {
    queue_->async([state = state_] { state->begin(); });
}

void AudioPlaybackDucker::endDucking() {
    queue_->async([state = state_] { state->end(); });
}

void AudioPlaybackDucker::close() {
    // One critical section: a begin waiting for the lock must find the
    // ducker closed, not mute again after the restore.
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->endLocked();
}

bool AudioPlaybackDucker::isDucking() const {
    std::lock_guard lock(state_->mutex);
    return state_->isDucking;
}

void AudioPlaybackDucker::State::begin() {
    std::lock_guard lock(mutex);
    // A second begin while muted returns here, so the kept state is still the one from before the
    // first mute.
    if (isDucking || closed) return;
    auto state = output.readState();
    if (!state) {
        platform::Logger("com.harmelund.velmorand", "Ducking")
            .info("Output state unreadable; other audio is not muted");
        return;
    }
    savedState = std::move(state);
    output.setMuted(true);
    isDucking = true;
}

void AudioPlaybackDucker::State::end() {
    std::lock_guard lock(mutex);
    endLocked();
}

void AudioPlaybackDucker::State::endLocked() {
    if (!isDucking) return;
    output.restoreVolume(*savedState);
    output.restoreMuted(*savedState);
    savedState.reset();
    isDucking = false;
}

}  // namespace app
