#pragma once

// One connection to the PulseAudio server (or PipeWire's PulseAudio service)
// with its own event thread. Internal to the capture layer: device listing
// and capture streams each hold one.
//
// The server is the one the client library finds by itself: $PULSE_SERVER,
// else the socket under $XDG_RUNTIME_DIR/pulse.

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include "platform/audio/AudioCaptureError.h"

namespace platform::pulse {

class Connection {
public:
    // Starts the event thread and connects; throws AudioCaptureError when no
    // server answers.
    explicit Connection(const char* clientName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the event loop's lock; every call into the client library outside
    // the event thread's own callbacks happens under it.
    class Lock {
    public:
        explicit Lock(const Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Waits (with the lock held) until the operation has finished, then
    // releases it. The operation's callback must signal the loop.
    void waitFor(pa_operation* operation) const;

    // True when the caller runs on this connection's event thread.
    bool inEventThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

    // The last error of the context, as text.
    const char* lastError() const;

private:
    void release();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace platform::pulse
