#pragma once

// Whether the application shows in the task bar (and the window switcher)
// like a regular application, or lives only in the tray. Call on the main
// thread only: an implementation may show and hide a toolkit window.

namespace platform::desktop {

class TaskBarPresence {
public:
    virtual ~TaskBarPresence() = default;
    // Takes effect at once.
    virtual void setShown(bool shown) = 0;
};

}  // namespace platform::desktop
