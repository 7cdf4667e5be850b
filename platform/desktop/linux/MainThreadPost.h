#pragma once

// How the desktop services hand a callback to the application's main
// thread. The application passes its main queue's post; tests may pass a
// queue they drain themselves. Must be callable from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::desktop {

using MainThreadPost = std::function<void(std::function<void()>)>;

// A replaceable callback that posted jobs reach through a shared handle, so
// a job still queued after its service is gone finds an empty slot instead
// of a destroyed object.
template <typename... Args>
class CallbackSlot {
public:
    using Callback = std::function<void(Args...)>;
    void set(Callback callback) {
        std::lock_guard lock(state_->mutex);
        state_->callback = std::move(callback);
    }
    // Posts a call of the current callback (as it is when the job runs).
    void postCall(const MainThreadPost& post, Args... args) const {
        post([state = state_, args...] {
            Callback callback;
            {
                std::lock_guard lock(state->mutex);
                callback = state->callback;
            }
            if (callback) callback(args...);
        });
    }

private:
    struct State {
        std::mutex mutex;
        Callback callback;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::desktop
