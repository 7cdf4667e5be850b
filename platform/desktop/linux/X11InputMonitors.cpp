/*
 * Watches global keyboard and mouse input through XInput 2 raw events selected on the root window.
 * X11RawEventThread runs its own connection on an X11EventThread, selects the given raw event
 * types in onStart, and hands each event's type and detail, a key code or button number, to a
 * subclass's handleRaw on that thread. X11ModifierMonitor tracks which modifier keys are down and
 * posts a ModifierEvent to the main thread on each change, plus one for the first other key or
 * button after a change. X11MouseMonitor posts the pointer's root position for each left-button
 * press that lands outside this process's windows.
 */
#include "platform/desktop/linux/X11InputMonitors.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <unistd.h>

#include "platform/base/Logger.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/X11KeyTable.h"

namespace platform::desktop {

namespace {

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "input");
    return logger;
}

// Selects raw events from the master devices on the root window; the
// extension's opcode, or -1 (logged) when the display lacks XInput 2.1.
int selectRawEvents(Display* display, const std::vector<int>& types) {
    int opcode = 0, event = 0, error = 0;
    // The wanted version goes in; the server's version comes back in the same variables.
    int major = 2, minor = 1;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        log().error("The X display has no XInput 2.1: global input monitors are off");
        return -1;
    }
    // Sized to hold a bit for every XI event type.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int type : types) XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // A round trip: once start() answers, the server delivers every event
    // that follows, also those another client sends at once.
    XSync(display, False);
    return opcode;
}

}  // namespace

// Left and right keys give the same flag; any other code gives 0, which callers read as "not a
// modifier".
std::uint64_t modifierFlagForKeyCode(std::uint32_t keyCode) {
    switch (keyCode) {
    case kKeyShift:
    case kKeyRightShift: return kFlagShift;
    case kKeyControl:
    case kKeyRightControl: return kFlagControl;
    case kKeyOption:
    case kKeyRightOption: return kFlagOption;
    case kKeyLeftCommand:
    case kKeyRightCommand: return kFlagCommand;
    case kKeyFunction: return kFlagFunction;
    default: return 0;
    }
}

// --- raw events ------------------------------------------------------------

bool X11RawEventThread::startRaw() {
    // Already running: answered true without a restart.
    if (running()) return true;
    if (!startThread("input")) return false;
    // Jobs run only after onStart in the loop, so by then xiOpcode_ holds the result of selecting
    // events; -1 stops the thread again.
    if (!call<bool>([this](Display*) { return xiOpcode_ >= 0; }).value_or(false)) {
        stopThread();
        return false;
    }
    return true;
}

void X11RawEventThread::onStart(Display* display) { xiOpcode_ = selectRawEvents(display, types_); }

void X11RawEventThread::handleEvent(Display* display, XEvent& event) {
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
    // The cookie's data is fetched and freed here, so handleRaw gets only the type and detail.
    if (!XGetEventData(display, &event.xcookie)) return;
    const int type = event.xcookie.evtype;
    // For key events detail is the hardware key code; for button events it is the button number.
    const int detail = static_cast<const XIRawEvent*>(event.xcookie.data)->detail;
    XFreeEventData(display, &event.xcookie);
    handleRaw(display, type, detail);
}

// --- modifiers -------------------------------------------------------------

X11ModifierMonitor::X11ModifierMonitor(MainThreadPost post)
    : X11RawEventThread({XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress}), post_(std::move(post)) {}

// Stopped in this destructor so the thread no longer calls handleRaw on a half-destroyed object.
X11ModifierMonitor::~X11ModifierMonitor() { stop(); }

bool X11ModifierMonitor::start(std::function<void(const ModifierEvent&)> handler) {
    handler_.set(std::move(handler));
    return startRaw();
}

void X11ModifierMonitor::stop() {
    // The thread stops first, since held_ and otherReported_ are changed by handleRaw on that
    // thread.
    stopThread();
    handler_.set(nullptr);
    held_.clear();
    otherReported_ = false;
}

bool X11ModifierMonitor::canReport(std::uint32_t keyCode) {
    std::lock_guard lock(keymapMutex_);
    // The answer is built once per object from a short-lived connection of its own, since this can
    // be called from any thread.
    if (!mappedModifiers_) {
        Display* display = nullptr;
        try {
            display = x11::openDisplay();
        } catch (const std::exception&) {
            return false;  // asked again once a display can be opened
        }
        std::set<std::uint32_t> mapped;
        // Keeps each code from kKeyRightCommand to kKeyFunction that is a modifier and whose
        // keysym has a key in the current keymap.
        for (std::uint32_t code = kKeyRightCommand; code <= kKeyFunction; ++code) {
            const auto keysym = x11::keysymForKeyCode(code);
            if (modifierFlagForKeyCode(code) != 0 && keysym && XKeysymToKeycode(display, *keysym) != 0) {
                mapped.insert(code);
            }
        }
        XCloseDisplay(display);  // this thread's own: closed even after a loss
        // Not cached after a loss, so the list is built again on a later call once a display can
        // be opened.
        if (displayLost()) return false;
        mappedModifiers_ = std::move(mapped);
    }
    return mappedModifiers_->contains(keyCode);
}

void X11ModifierMonitor::handleRaw(Display* display, int type, int detail) {
    const auto heldFlags = [this] {
        std::uint64_t flags = 0;
        for (const auto key : held_) flags |= modifierFlagForKeyCode(key);
        return flags;
    };
    std::optional<std::uint32_t> keyCode;
    if (type != XI_RawButtonPress) {
        // Group 0, level 0: the unshifted keysym, so Shift does not change which key is seen.
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(detail), 0, 0);
        keyCode = x11::keyCodeForKeysym(static_cast<std::uint32_t>(keysym));
    }
    if (!keyCode || modifierFlagForKeyCode(*keyCode) == 0) {
        // Another key or a button: once per modifier change is enough to
        // spoil a tap, and every keystroke need not wake the main thread.
        if (type == XI_RawKeyRelease || otherReported_) return;
        otherReported_ = true;
        handler_.postCall(post_, ModifierEvent{0, heldFlags(), true});
        return;
    }
    const bool press = type == XI_RawKeyPress;
    // A press of a key already held is an auto-repeat, and a release of one not held was pressed
    // before monitoring began; both are dropped.
    if (press == held_.contains(*keyCode)) return;  // auto-repeat, or a release we never saw pressed
    if (press) held_.insert(*keyCode);
    else held_.erase(*keyCode);
    // A modifier change re-arms the report of the next other key or button.
    otherReported_ = false;
    handler_.postCall(post_, ModifierEvent{*keyCode, heldFlags(), false});
}

// --- mouse -----------------------------------------------------------------

X11MouseMonitor::X11MouseMonitor(MainThreadPost post, pid_t ownPid)
    : X11RawEventThread({XI_RawButtonPress}), post_(std::move(post)), ownPid_(ownPid != 0 ? ownPid : ::getpid()) {}

X11MouseMonitor::~X11MouseMonitor() { stop(); }

bool X11MouseMonitor::start(std::function<void(Point)> onLeftMouseDown) {
    handler_.set(std::move(onLeftMouseDown));
    return startRaw();
}

void X11MouseMonitor::stop() {
    stopThread();
    handler_.set(nullptr);
}

bool X11MouseMonitor::isOwnWindow(Display* display, Window top) const {
    // The window manager's frame holds the client window somewhere below it.
    std::vector<Window> pending{top};
    // Depth-first through the frame's subtree, looking at no more than 64 windows; answers false
    // when none of them has a pid.
    for (int visited = 0; !pending.empty() && visited < 64; ++visited) {
        const Window window = pending.back();
        pending.pop_back();
        // The first window with _NET_WM_PID decides the answer, and the search stops there.
        if (const auto pid = x11::cardinalValue(display, window, "_NET_WM_PID")) return static_cast<pid_t>(*pid) == ownPid_;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // A window can vanish during the walk; the trap catches the error and its sync runs at the
        // end of each pass.
        x11::XErrorTrap trap(display);
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr) {
            pending.insert(pending.end(), children, children + count);
        }
        if (children != nullptr) XFree(children);
    }
    return false;
}

void X11MouseMonitor::handleRaw(Display* display, int, int button) {
    // Only the left button is watched; the event type is unused because only button presses are
    // selected.
    if (button != Button1) return;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    x11::XErrorTrap trap(display);
    // The pointer is queried now, not at the moment of the raw event, and child is the top-level
    // window under it.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return;
    // A press over no child window, such as the bare root, is still reported.
    if (child != None && isOwnWindow(display, child)) return;
    handler_.postCall(post_, Point{static_cast<double>(rootX), static_cast<double>(rootY)});
}

}  // namespace platform::desktop
