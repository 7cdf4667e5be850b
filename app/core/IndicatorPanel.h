#pragma once

// The small floating recording indicator, as the core moves it. The shell
// implements it with a frameless window that never takes the focus. The
// core calls it on the main queue only, where the shell's window lives.

#include "platform/desktop/Geometry.h"

namespace app {

class IndicatorPanel {
public:
    virtual ~IndicatorPanel() = default;
    virtual platform::desktop::Size size() const = 0;
    // Top-left corner in global top-left coordinates.
    virtual void setOrigin(platform::desktop::Point origin) = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Click-through (true) or clickable for a retry (false).
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
};

}  // namespace app
