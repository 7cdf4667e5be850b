#pragma once

// The paste key stroke on X11: Control+V through XTest, with the key codes of
// the current layout. Every modifier key still held (from the hot key,
// AltGr included) is released first, so the target sees exactly Control+V.
// XTest types into the X input focus: the caller activates the target first.
//
// Safe from any thread (one connection behind a mutex). Without a display or
// XTest, postPaste() answers false.

#include <mutex>

#include "platform/desktop/PasteKeys.h"

struct _XDisplay;

namespace platform::desktop {

class X11PasteKeys final : public PasteKeys {
public:
    X11PasteKeys();
    ~X11PasteKeys() override;
    bool postPaste() override;
    // Whether the display offers XTest (what lets us send keys at all).
    bool available();

private:
    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    bool hasXTest_ = false;
};

}  // namespace platform::desktop
