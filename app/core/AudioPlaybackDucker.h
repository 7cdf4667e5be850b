#pragma once

// Mutes the system output while the user dictates and puts it back after.
// All reads and changes run on the ducker's own serial executor, so callers
// never wait for the sound server.
//
// When the output's state cannot be read, nothing is muted: restoring a
// guessed state could unmute an output the user had muted, or set volume 0.

#include <memory>
#include <mutex>
#include <optional>

#include "app/core/MainQueue.h"
#include "platform/desktop/OutputVolume.h"

namespace app {

class AudioPlaybackDucker {
public:
    AudioPlaybackDucker(platform::desktop::OutputVolume& output, std::shared_ptr<Executor> queue);

    // Both return at once; the work is queued in call order. Begins do not
    // nest: the first end after any number of begins restores.
    void beginDucking();
    void endDucking();
    // Restores at once on the calling thread and refuses every later begin
    // (at quit, so a begin still queued cannot leave the output muted).
    void close();

    bool isDucking() const;

private:
    // Shared with the queued jobs, which may run after the ducker is gone.
    struct State {
        explicit State(platform::desktop::OutputVolume& o) : output(o) {}
        void begin();
        void end();
        void endLocked();  // with `mutex` held
        platform::desktop::OutputVolume& output;
        std::mutex mutex;
        bool isDucking = false;
        bool closed = false;
        std::optional<platform::desktop::OutputState> savedState;
    };

    std::shared_ptr<State> state_;
    std::shared_ptr<Executor> queue_;
};

}  // namespace app
