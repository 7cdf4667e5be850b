#pragma once

// Internal to the desktop layer: one Xlib connection with a per-request
// error trap, and a worker thread that owns a connection and runs its event
// loop. Each service keeps its own connection, so a service blocked in a
// round trip never holds up another.
//
// X errors never end the process: an error inside an XErrorTrap is recorded
// for the request that caused it; any other error is logged.

#include <X11/Xlib.h>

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

namespace platform::desktop::x11 {

// Opens a connection to $DISPLAY (or `name`); throws DesktopError(noDisplay).
Display* openDisplay(const char* name = nullptr);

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
// must select PropertyChangeMask or be ours to change).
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
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, job = std::move(job)](Display* display) { promise->set_value(job(display)); });
        if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    // Queues `job` on the thread without waiting.
    void post(std::function<void(Display*)> job);

protected:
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
    void loop();
    void runJobs();

    Display* display_ = nullptr;
    int wake_ = -1;
    bool stopping_ = false;
    std::mutex mutex_;
    std::deque<std::function<void(Display*)>> jobs_;
    std::thread thread_;
};

}  // namespace platform::desktop::x11
