#pragma once

// Processes, their windows, the screens and the pointer. Safe to call from
// any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace platform::desktop {

using ProcessId = std::int32_t;

struct Screen {
    Rect frame;  // global top-left coordinates
    friend bool operator==(const Screen&, const Screen&) = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The process owning the active window, if any.
    virtual std::optional<ProcessId> frontmostProcess() = 0;
    // Whether the process still runs (and owns a window to activate).
    virtual bool isProcessRunning(ProcessId pid) = 0;
    // Asks the window manager to activate the process's window; answers
    // whether the request could be made. Activation itself is asynchronous:
    // poll frontmostProcess() to see it happen.
    virtual bool activateProcess(ProcessId pid) = 0;
    // The frame (decorations excluded) of the process's focused window, else
    // of its main window; none when it has no window.
    virtual std::optional<Rect> windowFrame(ProcessId pid) = 0;
    // Every screen; the first is the primary one.
    virtual std::vector<Screen> screens() = 0;
    // The screen holding the active window or the pointer, if any.
    virtual std::optional<Screen> mainScreen() = 0;
    virtual Point mouseLocation() = 0;
};

}  // namespace platform::desktop
