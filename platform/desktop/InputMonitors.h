#pragma once

// Global monitors that observe input meant for other applications without
// taking it away from them.

#include <cstdint>
#include <functional>

#include "platform/desktop/Geometry.h"

namespace platform::desktop {

// One change of the modifier keys: the key that changed (a virtual key code,
// see KeyCodes.h) and every modifier flag held after the event.
//
// `otherInput` marks instead a press of a key that is no modifier, or of a
// mouse button (keyCode 0, flags the modifiers held): a modifier held across
// it made a chord, not a tap. Monitors may report only the first such press
// after each modifier change.
struct ModifierEvent {
    std::uint32_t keyCode = 0;
    std::uint64_t flags = 0;
    bool otherInput = false;
};

class ModifierMonitor {
public:
    virtual ~ModifierMonitor() = default;
    // Starts delivering every modifier change, and other input between them,
    // to `handler` on the main thread. Answers false when the monitor cannot
    // be created.
    virtual bool start(std::function<void(const ModifierEvent&)> handler) = 0;
    // Stops delivery; no call reaches the handler after stop() returns.
    virtual void stop() = 0;
    // Whether presses of the modifier key `keyCode` (KeyCodes.h) can reach
    // the handler on this desktop: a key the desktop has no symbol for (the
    // Function key on X11) never does. Main thread.
    virtual bool canReport(std::uint32_t /*keyCode*/) { return true; }
};

class MouseMonitor {
public:
    virtual ~MouseMonitor() = default;
    // Starts delivering left-button presses on other applications' windows
    // (never our own) with the pointer's global position, on the main thread.
    // Answers false when the monitor cannot be created.
    virtual bool start(std::function<void(Point)> onLeftMouseDown) = 0;
    virtual void stop() = 0;
};

}  // namespace platform::desktop
