/*
 * Wraps Xlib connections so that X protocol errors and the loss of the X server never end the
 * process. The first openDisplay turns on Xlib thread support and installs a process-wide error
 * handler, which hands each error to the innermost XErrorTrap for that display on the calling
 * thread, and an I/O error handler, which records the loss once and runs the registered loss
 * handler. X11EventThread owns a connection, an eventfd and a job queue: post() queues a job and
 * writes the eventfd, and the thread's loop alternates between draining X events into handleEvent
 * and running queued jobs. The loop ends when stopThread sets stopping_ or the loss flag is seen.
 * A loop thread that meets the loss inside Xlib is parked for good, and stopThread then detaches
 * it instead of joining.
 */
#include "platform/desktop/linux/X11Display.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/base/Logger.h"
#include "platform/desktop/linux/DesktopError.h"

namespace platform::desktop::x11 {

namespace {

// Head of this thread's stack of traps, linked through outer_, so nested traps restore the
// enclosing one as they are destroyed in reverse order.
thread_local XErrorTrap* currentTrap = nullptr;
// Xlib's error handlers are process-wide, so they are installed only once, by whichever thread
// opens a display first.
std::once_flag installOnce;

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "desktop");
    return logger;
}

// Set once and never cleared: after the first loss, openDisplay always throws and closeDisplay
// keeps connections instead of closing them.
std::atomic<bool> lost{false};
std::mutex lostMutex;
std::function<void()> lostHandler;  // under lostMutex

// The event thread running on this thread, if any.
thread_local X11EventThread* currentEventThread = nullptr;

// Called by Xlib on the thread that found a connection gone, before the
// display's exit handler (parkAfterLoss for ours).
int untrappedIOError(Display*) {
    // Runs before the display's exit handler, so the loss flag is already set when parkAfterLoss
    // runs or when a waiting thread polls displayLost().
    reportDisplayLost();
    return 0;
}

}  // namespace

// A display's exit handler: Xlib would otherwise end the whole process from
// whichever thread saw the loss, while every other thread still runs.
void parkAfterLoss(Display*, void*) {
    // Only an X11EventThread's own loop thread sets currentEventThread, so a job run through
    // call() on another thread returns from here.
    X11EventThread* thread = currentEventThread;
    if (thread == nullptr) return;  // the caller gets empty answers and checks displayLost()
    // An event thread: its connection is unusable and stays locked for this
    // thread, so the thread stops here for good. stopThread() lets it be.
    {
        std::lock_guard lock(thread->mutex_);
        // Set under the mutex and then notified, so stopThread's predicate wait sees it and
        // detaches instead of waiting for a loop that never returns.
        thread->parked_ = true;
    }
    thread->endedOrParked_.notify_all();
    // Returning would hand control back to Xlib; pause() returns after every caught signal, hence
    // the loop.
    for (;;) ::pause();
}

}  // namespace platform::desktop::x11

namespace platform::desktop {

// The acquire load pairs with the exchange in reportDisplayLost.
bool displayLost() { return x11::lost.load(std::memory_order_acquire); }

void reportDisplayLost() {
    // The exchange lets only the first reporter log and run the handler, even when several
    // connections see the loss at the same moment.
    if (x11::lost.exchange(true, std::memory_order_acq_rel)) return;
    x11::log().fault("The X server connection was lost");
    std::function<void()> handler;
    {
        std::lock_guard lock(x11::lostMutex);
        // The handler is copied under the lock and run outside it, so it may call
        // setDisplayLostHandler without deadlocking.
        handler = x11::lostHandler;
    }
    if (handler) handler();
}

void setDisplayLostHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(x11::lostMutex);
        x11::lostHandler = handler;
    }
    // A handler set after the loss has already happened runs at once, so a late registration is
    // still told.
    if (handler && displayLost()) handler();
}

void guardToolkitDisplay(void* display) {
    // Gives a connection opened elsewhere the same parking exit handler as our own; a null display
    // is ignored.
    if (display != nullptr) XSetIOErrorExitHandler(static_cast<Display*>(display), x11::parkAfterLoss, nullptr);
}

}  // namespace platform::desktop

namespace platform::desktop::x11 {

int trapError(Display* display, XErrorEvent* error) {
    // The first trap for the same display, searched from the innermost outward, takes the error;
    // traps on other displays are skipped.
    for (XErrorTrap* trap = currentTrap; trap != nullptr; trap = trap->outer_) {
        if (trap->display_ == display) {
            // Only the first error code is kept; later errors in the same trap are swallowed
            // without overwriting it.
            if (trap->errorCode_ == 0) trap->errorCode_ = error->error_code;
            return 0;
        }
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    // Any error no trap claims is logged and then ignored, and the process continues.
    log().error("X error outside a checked request: " + std::string(text) + " (request " +
                std::to_string(error->request_code) + "." + std::to_string(error->minor_code) + ")");
    return 0;
}

Display* openDisplay(const char* name) {
    std::call_once(installOnce, [] {
        // Thread support is enabled before the first connection is opened here, since each service
        // drives its own connection from its own thread.
        XInitThreads();
        XSetErrorHandler(trapError);
        XSetIOErrorHandler(untrappedIOError);
    });
    // Used only for the error message; a null name lets XOpenDisplay read DISPLAY itself, and an
    // unset DISPLAY shows as empty quotes.
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    // After a loss no connection is attempted, so the call ends in the noDisplay error.
    Display* display = displayLost() ? nullptr : XOpenDisplay(name);
    if (display == nullptr) {
        throw DesktopError(DesktopError::Case::noDisplay,
                           std::string("No X display: cannot open \"") + (shown ? shown : "") + "\"");
    }
    XSetIOErrorExitHandler(display, parkAfterLoss, nullptr);
    return display;
}

void closeDisplay(Display* display) {
    if (display == nullptr) return;
    // A lost connection may still be locked by a parked thread, so it is stored in a never-freed
    // list rather than closed.
    if (displayLost()) {
        // Kept reachable, so leak checkers see it held on purpose.
        static std::mutex keptMutex;
        static std::vector<Display*>* kept = new std::vector<Display*>();
        std::lock_guard lock(keptMutex);
        kept->push_back(display);
        return;
    }
    XCloseDisplay(display);
}

// The constructor pushes this trap onto the thread's stack; it must be destroyed on the same
// thread, after any traps nested inside it.
XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(currentTrap) { currentTrap = this; }

XErrorTrap::~XErrorTrap() {
    // The sync makes the server report errors for requests made in this scope while the trap is
    // still current, instead of logging them later as untrapped.
    XSync(display_, False);
    currentTrap = outer_;
}

int XErrorTrap::sync() {
    XSync(display_, False);
    return errorCode_;
}

// With only_if_exists False, the atom is created when the server does not know the name yet.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::string atomName(Display* display, Atom value) {
    if (value == None) return {};
    // Errors from an unknown atom go to the trap; when Xlib returns no name the result is empty.
    XErrorTrap trap(display);
    char* name = XGetAtomName(display, value);
    std::string result = name ? name : "";
    if (name) XFree(name);
    return result;
}

std::vector<unsigned long> cardinalProperty(Display* display, Window window, Atom property, Atom type) {
    XErrorTrap trap(display);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Reads up to 65536 32-bit units; any other format or a failed read leaves the vector empty.
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib widens 32-bit items to long
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

std::optional<unsigned long> cardinalValue(Display* display, Window window, const char* property) {
    // Gives the first item of a 32-bit property of any type, or nothing when the property is
    // missing, empty or not 32-bit.
    const auto values = cardinalProperty(display, window, atom(display, property));
    if (values.empty()) return std::nullopt;
    return values.front();
}

Time serverTime(Display* display, Window window) {
    // Appending zero bytes changes nothing, yet the server still sends PropertyNotify stamped with
    // its own time.
    const Atom stamp = atom(display, "_VELMORAND_TIMESTAMP");
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    // ORs PropertyChangeMask into this client's existing mask so earlier selections stay; the
    // added bit is not removed afterwards.
    XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
    XChangeProperty(display, window, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(display);
    // Not XWindowEvent: on a connection that was lost it waits for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent event;
    // XCheckWindowEvent removes only the matching event and leaves every other event queued for
    // the caller's loop.
    while (!XCheckWindowEvent(display, window, PropertyChangeMask, &event)) {
        if (displayLost() || std::chrono::steady_clock::now() >= deadline) return CurrentTime;
        // The 50 ms poll bounds how late a loss or the five-second deadline is noticed.
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, 50);
    }
    return event.xproperty.time;
}

// --- X11EventThread --------------------------------------------------------

X11EventThread::X11EventThread() = default;

// When this base destructor runs, the derived parts are gone and onStop no longer reaches them, so
// derived classes call stopThread in their own destructors.
X11EventThread::~X11EventThread() { stopThread(); }

bool X11EventThread::startThread(const char* logCategory) {
    try {
        // On failure display_ stays null, so running() is false and call() answers nothing.
        display_ = openDisplay();
    } catch (const DesktopError& error) {
        Logger("com.harmelund.velmorand", logCategory).error(error.what());
        return false;
    }
    // Each write adds one to the eventfd counter and a single read takes all of it; non-blocking,
    // so a read with nothing pending does not block.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Reset so a thread stopped earlier can be started again.
    stopping_ = false;
    ended_ = false;
    parked_ = false;
    thread_ = std::thread([this] {
        // Lets parkAfterLoss find this object from inside Xlib on this thread.
        currentEventThread = this;
        loop();
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        endedOrParked_.notify_all();
    });
    return true;
}

void X11EventThread::stopThread() {
    // Never started, or already stopped: nothing to do.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set before the eventfd write, so the loop sees it as soon as poll wakes.
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    bool parked = false;
    {
        std::unique_lock lock(mutex_);
        // A parked thread never ends, so parked_ is waited on too; otherwise this wait would never
        // return after a loss.
        endedOrParked_.wait(lock, [this] { return ended_ || parked_; });
        parked = parked_;
    }
    if (parked) {
        // It never returns, and never touches this object again.
        thread_.detach();
    } else {
        thread_.join();
    }
    ::close(wake_);
    wake_ = -1;
    // After a loss, closeDisplay keeps the connection open rather than closing it.
    closeDisplay(display_);
    display_ = nullptr;
}

void X11EventThread::post(std::function<void(Display*)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

void X11EventThread::runJobs() {
    std::uint64_t count = 0;
    // One read resets the counter however many posts came, so every queued job is drained by the
    // loop below in one pass.
    [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
    for (;;) {
        std::function<void(Display*)> job;
        {
            // Each job is popped under the lock and run outside it, so a job may post further
            // jobs, which this same pass then runs.
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(display_);
    }
}

void X11EventThread::loop() {
    // onStart runs before any event is handled or job run, and the flush sends the requests it
    // made.
    onStart(display_);
    XFlush(display_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        // Another connection saw the server go: this one is not used again.
        if (displayLost()) return;
        // Xlib may already hold events read from the socket that poll would not report, so the
        // queue is emptied before sleeping.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            handleEvent(display_, event);
        }
        pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(descriptors, 2, 1000);
        if (descriptors[1].revents & POLLIN) runJobs();
        // Sends the requests made by handlers and jobs during this turn.
        XFlush(display_);
    }
    if (displayLost()) return;
    onStop(display_);
    // The round trip makes sure onStop's requests reach the server before closeDisplay.
    XSync(display_, False);
}

bool X11EventThread::waitForEvent(Display* display, XEvent& event, const std::function<bool(const XEvent&)>& match,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    XFlush(display);
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            // The matching event is returned to the caller and not passed to handleEvent.
            if (match(event)) return true;
            handleEvent(display, event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast rounds down, so less than a millisecond left counts as time-out; a 0 ms timeout
        // still handles events already queued.
        if (left.count() <= 0) return false;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

}  // namespace platform::desktop::x11
