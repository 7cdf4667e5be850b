/*
 * Brings up a threaded event loop and a context in order: create the loop, create the context,
 * install a state callback that signals the loop, start the thread, then connect under the lock
 * and wait until the context is ready or has failed. Each early failure frees exactly what was
 * created before it. After a failed connect, release() runs once the lock's scope has closed.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/error.h>

#include <string>

namespace platform::pulse {

namespace {

void signalOnStateChange(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

Connection::Connection(const char* clientName) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) throw AudioCaptureError("Cannot create the sound server event loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        throw AudioCaptureError("Cannot create a sound server context");
    }
    pa_context_set_state_callback(context_, signalOnStateChange, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw AudioCaptureError("Cannot start the sound server event loop");
    }
    std::string failure;
    {
        Lock lock(*this);
        // PA_CONTEXT_NOAUTOSPAWN means a missing server is reported as a failure rather than
        // started.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = lastError();
        } else {
            // Each state change wakes pa_threaded_mainloop_wait through signalOnStateChange; the
            // loop exits on READY or on any state PA_CONTEXT_IS_GOOD rejects.
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = lastError();
                    break;
                }
                pa_threaded_mainloop_wait(loop_);
            }
        }
    }
    if (!failure.empty()) {
        release();
        throw AudioCaptureError("Cannot connect to the sound server: " + failure);
    }
}

Connection::~Connection() { release(); }

// Repeated calls do nothing once loop_ is null. The thread is stopped and the callback cleared
// before the context is disconnected and freed, so no state change signals a loop being torn down.
void Connection::release() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// The caller must hold the Lock; a null operation returns at once without waiting.
void Connection::waitFor(pa_operation* operation) const {
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
}

// Reads the context's error number, so it describes context failures only.
const char* Connection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace platform::pulse
