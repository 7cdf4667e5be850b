#pragma once

// The synthetic paste key stroke sent to the focused window. Safe to call
// from any thread.

namespace platform::desktop {

class PasteKeys {
public:
    virtual ~PasteKeys() = default;
    // Sends one paste key stroke (key down and up) to the window with the
    // input focus, releasing first any modifier the user still holds.
    // Answers false when the events cannot be created or sent.
    virtual bool postPaste() = 0;
};

}  // namespace platform::desktop
