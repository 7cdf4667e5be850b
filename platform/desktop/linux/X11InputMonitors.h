#pragma once

// Global input monitors over XInput 2.1 raw events on the root window, from
// the master devices only (each physical event arrives once). Raw events
// carry no modifier state, so the modifier monitor keeps the set of held
// modifier keys itself and reports the flags after each change. The mouse
// monitor reports left-button presses with the pointer position from
// XQueryPointer, except on windows of our own process.
//
// Safe from any thread; handlers run through the given main-thread post.
// Without a display or XInput 2.1, start() logs why and answers false.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <sys/types.h>

#include "platform/desktop/InputMonitors.h"
#include "platform/desktop/linux/MainThreadPost.h"
#include "platform/desktop/linux/X11Display.h"

namespace platform::desktop {

// A thread that receives XInput 2.1 raw events of the given types.
class X11RawEventThread : protected x11::X11EventThread {
protected:
    explicit X11RawEventThread(std::vector<int> types) : types_(std::move(types)) {}
    // Starts the thread; false (logged) without a display or XInput 2.1.
    bool startRaw();
    // Called on the thread with each raw event's type and detail.
    virtual void handleRaw(Display* display, int type, int detail) = 0;

private:
    void onStart(Display* display) override;
    void handleEvent(Display* display, XEvent& event) override;
    std::vector<int> types_;
    int xiOpcode_ = -1;
};

class X11ModifierMonitor final : public ModifierMonitor, private X11RawEventThread {
public:
    explicit X11ModifierMonitor(MainThreadPost post);
    ~X11ModifierMonitor() override;
    bool start(std::function<void(const ModifierEvent&)> handler) override;
    void stop() override;
    // The modifier keys whose symbol the display's keyboard map has; read
    // from the display once, on the first question that finds one.
    bool canReport(std::uint32_t keyCode) override;

private:
    void handleRaw(Display* display, int type, int detail) override;
    MainThreadPost post_;
    CallbackSlot<ModifierEvent> handler_;
    std::set<std::uint32_t> held_;  // event thread only
    std::mutex keymapMutex_;
    std::optional<std::set<std::uint32_t>> mappedModifiers_;  // under keymapMutex_
    bool otherReported_ = false;    // event thread only: since the last modifier change
};

class X11MouseMonitor final : public MouseMonitor, private X11RawEventThread {
public:
    // Clicks on windows whose _NET_WM_PID is `ownPid` are not reported.
    explicit X11MouseMonitor(MainThreadPost post, pid_t ownPid = 0);
    ~X11MouseMonitor() override;
    bool start(std::function<void(Point)> onLeftMouseDown) override;
    void stop() override;

private:
    void handleRaw(Display* display, int type, int detail) override;
    bool isOwnWindow(Display* display, Window frame) const;
    MainThreadPost post_;
    pid_t ownPid_;
    CallbackSlot<Point> handler_;
};

// The flag of a modifier key (0 for keys that are not modifiers).
std::uint64_t modifierFlagForKeyCode(std::uint32_t keyCode);

}  // namespace platform::desktop
