#pragma once

// Processes, windows and screens on an EWMH desktop: the active window from
// _NET_ACTIVE_WINDOW, its process from _NET_WM_PID (or, when a client does
// not set it, from the X-Resource extension's client ids), activation
// through a _NET_ACTIVE_WINDOW request as a pager sends it (source 2, with a
// real server timestamp), window frames in root coordinates, and screens
// from RandR monitors, primary first. One global top-left coordinate space.
//
// Safe from any thread (one connection behind a mutex). Without a display
// every answer is empty or none and the constructor logs why.

#include <mutex>
#include <sys/types.h>

#include "platform/desktop/WindowSystem.h"

struct _XDisplay;

namespace platform::desktop {

class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem();
    ~X11WindowSystem() override;

    std::optional<ProcessId> frontmostProcess() override;
    bool isProcessRunning(ProcessId pid) override;
    bool activateProcess(ProcessId pid) override;
    std::optional<Rect> windowFrame(ProcessId pid) override;
    std::vector<Screen> screens() override;
    std::optional<Screen> mainScreen() override;
    Point mouseLocation() override;

    // The process owning an X window, if it can be told. Unlike the members
    // above it takes no lock: call it only while no other member runs.
    std::optional<ProcessId> processOfWindow(unsigned long window);

private:
    unsigned long activeWindow();
    unsigned long windowOfProcess(ProcessId pid);
    std::optional<Rect> frameOf(unsigned long window);
    std::vector<Screen> screensLocked();
    Point mouseLocked();

    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    unsigned long timestampWindow_ = 0;
};

}  // namespace platform::desktop
