#include "platform/desktop/linux/X11PasteKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/base/Logger.h"
#include "platform/desktop/linux/DesktopError.h"
#include "platform/desktop/linux/X11Display.h"

namespace platform::desktop {

namespace {

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "paste");
    return logger;
}

// Key codes of every modifier key that is down now.
std::vector<KeyCode> heldModifierKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<KeyCode> held;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

}  // namespace

X11PasteKeys::X11PasteKeys() {
    try {
        display_ = x11::openDisplay();
    } catch (const DesktopError& error) {
        log().error(error.what());
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) == True;
    if (!hasXTest_) log().error("The X display has no XTest extension: text cannot be pasted");
}

X11PasteKeys::~X11PasteKeys() {
    x11::closeDisplay(display_);
}

bool X11PasteKeys::available() {
    std::lock_guard lock(mutex_);
    return display_ != nullptr && hasXTest_ && !displayLost();
}

bool X11PasteKeys::postPaste() {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || !hasXTest_ || displayLost()) return false;
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display_, XK_v);
    if (control == 0 || v == 0) return false;
    x11::XErrorTrap trap(display_);
    for (const KeyCode held : heldModifierKeys(display_)) XTestFakeKeyEvent(display_, held, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, True, CurrentTime);
    XTestFakeKeyEvent(display_, v, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    return trap.sync() == 0;
}

}  // namespace platform::desktop
