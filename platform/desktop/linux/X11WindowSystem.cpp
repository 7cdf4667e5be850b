/*
 * Answers desktop queries over one Xlib connection opened in the constructor: the process behind
 * the active window, where a process's window sits, the monitors, and the pointer position. It can
 * also raise a process's window. Each public member takes mutex_ and answers empty when the
 * connection never opened or was lost. Only after that check does it call the unlocked helpers
 * (activeWindow, windowOfProcess, frameOf, screensLocked, mouseLocked), which assume both. Windows
 * are found through EWMH root properties, with the X-Resource extension as a fallback for a
 * window's process.
 */
#include "platform/desktop/linux/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>

#include <cerrno>

#include "platform/base/Logger.h"
#include "platform/desktop/linux/DesktopError.h"
#include "platform/desktop/linux/X11Display.h"

namespace platform::desktop {

namespace {

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "windows");
    return logger;
}

// Asks the X-Resource extension for the pid of the client that created the window. The answer is
// none when the extension is absent or the query fails; when several returned values carry a
// positive pid, the last one wins.
std::optional<ProcessId> pidFromXRes(Display* display, Window window) {
    int event = 0, error = 0;
    if (!XResQueryExtension(display, &event, &error)) return std::nullopt;
    XResClientIdSpec pidQuery{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    x11::XErrorTrap trap(display);
    if (XResQueryClientIds(display, 1, &pidQuery, &count, &values) != Success) return std::nullopt;
    std::optional<ProcessId> pid;
    for (long i = 0; i < count; ++i) {
        const pid_t found = XResGetClientPid(&values[i]);
        if (found > 0) pid = found;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

}  // namespace

X11WindowSystem::X11WindowSystem() {
    try {
        display_ = x11::openDisplay();
    } catch (const DesktopError& error) {
        log().error(error.what());
        // display_ stays null, and every public member then answers empty without touching Xlib.
        return;
    }
    // A 1×1 window off the visible area, never mapped here; property-change events are selected on
    // it, and it is the window x11::serverTime uses for activation timestamps.
    timestampWindow_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, timestampWindow_, PropertyChangeMask);
}

X11WindowSystem::~X11WindowSystem() {
    if (display_ == nullptr) return;
    if (!displayLost()) XDestroyWindow(display_, timestampWindow_);
    x11::closeDisplay(display_);
}

unsigned long X11WindowSystem::activeWindow() {
    return x11::cardinalValue(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW").value_or(0);
}

std::optional<ProcessId> X11WindowSystem::processOfWindow(unsigned long window) {
    if (display_ == nullptr || displayLost() || window == 0) return std::nullopt;
    // A positive _NET_WM_PID is taken; zero or a missing property falls through to the X-Resource
    // query.
    if (const auto pid = x11::cardinalValue(display_, window, "_NET_WM_PID"); pid && *pid > 0) {
        return static_cast<ProcessId>(*pid);
    }
    return pidFromXRes(display_, window);
}

std::optional<ProcessId> X11WindowSystem::frontmostProcess() {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost()) return std::nullopt;
    return processOfWindow(activeWindow());
}

bool X11WindowSystem::isProcessRunning(ProcessId pid) {
    // Signal 0 only checks that the process exists; EPERM means it exists under another user, so
    // it still counts as running. Non-positive pids are refused because kill would then address a
    // process group.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

unsigned long X11WindowSystem::windowOfProcess(ProcessId pid) {
    const Window root = DefaultRootWindow(display_);
    const unsigned long active = activeWindow();
    // The active window is taken first when it belongs to the process, so an already-front process
    // keeps the window the user sees.
    if (active != 0 && processOfWindow(active) == pid) return active;
    // The topmost of its windows: the stacking list runs bottom to top.
    auto windows = x11::cardinalProperty(display_, root, x11::atom(display_, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // Without the stacking list, the reverse walk takes the last-listed client, which EWMH orders
    // as the most recently mapped.
    if (windows.empty()) windows = x11::cardinalProperty(display_, root, x11::atom(display_, "_NET_CLIENT_LIST"), XA_WINDOW);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (processOfWindow(*it) == pid) return *it;
    }
    return 0;
}

bool X11WindowSystem::activateProcess(ProcessId pid) {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost() || !isProcessRunning(pid)) return false;
    const unsigned long window = windowOfProcess(pid);
    if (window == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x11::atom(display_, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a pager's request: window managers honour it without focus-stealing checks
    event.xclient.data.l[1] = static_cast<long>(x11::serverTime(display_, timestampWindow_));
    x11::XErrorTrap trap(display_);
    // Sent to the root with the substructure masks, which is how a window manager receives client
    // messages addressed to it.
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // False on an X error, such as a window that vanished meanwhile; true only means the request
    // went out, not that the window was raised.
    return trap.sync() == 0;
}

std::optional<Rect> X11WindowSystem::frameOf(unsigned long window) {
    x11::XErrorTrap trap(display_);
    XWindowAttributes attributes{};
    // Width and height are the window's inside size without its border, so the rect excludes
    // window-manager decorations.
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return std::nullopt;
    if (trap.sync() != 0) return std::nullopt;
    return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                static_cast<double>(attributes.height)};
}

std::optional<Rect> X11WindowSystem::windowFrame(ProcessId pid) {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost()) return std::nullopt;
    const unsigned long window = windowOfProcess(pid);
    if (window == 0) return std::nullopt;
    return frameOf(window);
}

std::vector<Screen> X11WindowSystem::screensLocked() {
    std::vector<Screen> result;
    int count = 0;
    // Active monitors only. Example: 1920×1080 at (0,0) and a primary 2560×1440 at (1920,0) give
    // [primary, other].
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
        const Screen screen{Rect{static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
                                 static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)}};
        if (monitors[i].primary) result.insert(result.begin(), screen);
        else result.push_back(screen);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    // With no RandR monitors, the whole default screen is reported as one screen at the origin.
    if (result.empty()) {
        const int number = DefaultScreen(display_);
        result.push_back(Screen{Rect{0, 0, static_cast<double>(DisplayWidth(display_, number)),
                                     static_cast<double>(DisplayHeight(display_, number))}});
    }
    return result;
}

std::vector<Screen> X11WindowSystem::screens() {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost()) return {};
    return screensLocked();
}

Point X11WindowSystem::mouseLocked() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return {static_cast<double>(rootX), static_cast<double>(rootY)};
}

Point X11WindowSystem::mouseLocation() {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost()) return {};
    return mouseLocked();
}

std::optional<Screen> X11WindowSystem::mainScreen() {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || displayLost()) return std::nullopt;
    const auto all = screensLocked();
    Point where = mouseLocked();
    if (const unsigned long active = activeWindow(); active != 0) {
        // The active window's middle decides before the pointer: a window at (2000,100) of 800×600
        // has its middle at (2400,400), inside the monitor at (1920,0).
        if (const auto frame = frameOf(active)) where = frame->mid();
    }
    for (const auto& screen : all) {
        if (screen.frame.contains(where)) return screen;
    }
    // A point on no monitor falls back to the first screen, the primary when RandR marks one.
    return all.empty() ? std::nullopt : std::optional<Screen>(all.front());
}

}  // namespace platform::desktop
