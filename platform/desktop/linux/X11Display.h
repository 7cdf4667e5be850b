#pragma once

// Internal to the desktop layer: one Xlib connection with a per-request
// error trap, and a worker thread that owns a connection and runs its event
// loop. Each service keeps its own connection, so a service blocked in a
// round trip never holds up another.
//
// X errors never end the process: an error inside an XErrorTrap is recorded
// for the request that caused it; any other error is logged.
//
// Nor does the loss of the X server (DisplayLoss.h): Xlib cannot go on with
// a connection once it has seen it gone, and keeps that connection locked
// for the thread that saw it. So an event thread below that sees the loss
// stops for good where it stands; any other thread gets empty answers from
// that call and must not touch its connection again (check displayLost()
// before each use). A connection lost that way is never closed: closing
// would wait for the lock another thread keeps.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/linux/DisplayLoss.h"

namespace platform::desktop::x11 {

// Opens a connection to $DISPLAY (or `name`); throws DesktopError(noDisplay),
// also once the X server was lost.
Display* openDisplay(const char* name = nullptr);

// Closes a connection of ours, unless the X server was lost: then it is
// kept open for good (another thread may hold its lock).
void closeDisplay(Display* display);

// Traps X errors of the requests made on this thread while it lives. Call
// sync() to flush the requests and learn whether any failed.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Flushes with XSync; answers the first error code seen (0: none).
    int sync();
    int errorCode() const { return errorCode_; }

private:
    friend int trapError(Display*, XErrorEvent*);
    Display* display_;
    XErrorTrap* outer_;
    int errorCode_ = 0;
};

Atom atom(Display* display, const char* name);
std::string atomName(Display* display, Atom atom);

// A 32-bit property as a list of values (windows, atoms, cardinals).
std::vector<unsigned long> cardinalProperty(Display* display, Window window, Atom property, Atom type = AnyPropertyType);
std::optional<unsigned long> cardinalValue(Display* display, Window window, const char* property);

// A server timestamp, taken from a property change on `window` (which
// must select PropertyChangeMask or be ours to change); CurrentTime when
// the server does not answer within a few seconds or is gone.
Time serverTime(Display* display, Window window);

// A thread with its own connection and event loop. Work for the connection
// is run on the thread through call(); events go to handleEvent().
class X11EventThread {
public:
    X11EventThread();
    virtual ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    // Opens the display and starts the thread; false (and a log line) when no
    // display can be opened.
    bool startThread(const char* logCategory);
    void stopThread();
    bool running() const { return display_ != nullptr; }

    // Runs `job` on the thread and waits at most `timeout` for its answer;
    // none when the thread is not running or the time-out passed.
    template <typename T>
    std::optional<T> call(std::function<T(Display*)> job,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!running()) return std::nullopt;
        // A handler that runs on this thread (a post that runs jobs at once)
        // must not wait for itself.
        if (std::this_thread::get_id() == thread_.get_id()) return job(display_);
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, job = std::move(job)](Display* display) { promise->set_value(job(display)); });
        if (!awaitAnswer(future, timeout)) return std::nullopt;
        return future.get();
    }
    // Queues `job` on the thread without waiting.
    void post(std::function<void(Display*)> job);

protected:
    // Waits for a job's answer at most `timeout`, and no longer once the X
    // server is gone (the thread may then never answer).
    template <typename T>
    static bool awaitAnswer(std::future<T>& future, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            const auto slice = std::min<std::chrono::steady_clock::duration>(left, kLossCheck);
            if (future.wait_for(slice) == std::future_status::ready) return true;
            if (displayLost()) return false;
        }
    }
    static constexpr std::chrono::milliseconds kLossCheck{20};

    // Called on the thread: once the connection is open (select events here),
    // for every event, and right before the connection closes.
    virtual void onStart(Display*) {}
    virtual void handleEvent(Display*, XEvent&) {}
    virtual void onStop(Display*) {}
    // Waits on the thread for an event that satisfies `match`, handing every
    // other event to handleEvent meanwhile; false on time-out.
    bool waitForEvent(Display* display, XEvent& event, const std::function<bool(const XEvent&)>& match,
                      std::chrono::milliseconds timeout);
    Display* display() const { return display_; }

private:
    friend void parkAfterLoss(Display*, void*);
    void loop();
    void runJobs();

    Display* display_ = nullptr;
    int wake_ = -1;
    bool stopping_ = false;
    bool ended_ = false;   // the loop returned
    bool parked_ = false;  // stopped for good inside Xlib: the server went away
    std::mutex mutex_;
    std::condition_variable endedOrParked_;
    std::deque<std::function<void(Display*)>> jobs_;
    std::thread thread_;
};

}  // namespace platform::desktop::x11
