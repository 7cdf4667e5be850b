/*
 * Provides global hot keys through passive key grabs on the root window, made on a connection
 * owned by the X11EventThread this class derives from. Registration and unregistration run on that
 * thread through call(), so registrations_ and the modifier masks are touched only there. The
 * event loop turns a matching KeyPress into a handler call posted to the main thread, and on a
 * keyboard-mapping change re-grabs only the entries whose key code or masks moved.
 */
#include "platform/desktop/linux/X11GlobalHotKeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/X11KeyTable.h"

namespace platform::desktop {

// The result of startThread is not kept: without a display, running() stays false and every
// registerHotKey answers false.
X11GlobalHotKeys::X11GlobalHotKeys(MainThreadPost post) : post_(std::move(post)) { startThread("hotkeys"); }

// Stopping here, while this object is whole, lets onStop release the grabs.
X11GlobalHotKeys::~X11GlobalHotKeys() { stopThread(); }

void X11GlobalHotKeys::setHandler(Handler handler) {
    handler_.set(std::move(handler));
}

bool X11GlobalHotKeys::registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
    // value_or(false) covers a thread that is not running and a call that times out.
    return call<bool>([=, this](Display* display) {
               // Re-registering an id releases its old grab first, so the old combination is gone
               // even if the new grab fails.
               if (auto old = registrations_.find(id); old != registrations_.end()) {
                   ungrab(display, old->second, lockCombinations());
                   registrations_.erase(old);
               }
               Registration registration{keyCode, modifiers, 0, 0, false};
               // On failure nothing is stored for the id.
               if (!grab(display, registration)) return false;
               registrations_[id] = registration;
               return true;
           })
        .value_or(false);
}

void X11GlobalHotKeys::unregisterHotKey(std::uint32_t id) {
    // call() is used only to wait until the removal has run; its answer is ignored.
    call<bool>([=, this](Display* display) {
        if (auto old = registrations_.find(id); old != registrations_.end()) {
            ungrab(display, old->second, lockCombinations());
            registrations_.erase(old);
        }
        return true;
    });
}

void X11GlobalHotKeys::onStart(Display* display) {
    Bool supported = False;
    // With detectable auto-repeat a held key sends repeated presses without releases, which the
    // held flag in handleEvent relies on; the support answer is ignored.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    findModifierMasks(display);
}

void X11GlobalHotKeys::onStop(Display* display) {
    for (const auto& [id, registration] : registrations_) ungrab(display, registration, lockCombinations());
    registrations_.clear();
}

void X11GlobalHotKeys::findModifierMasks(Display* display) {
    // XkbKeysymToModifiers gives 0 when the keysym sits on no modifier; Super and Alt then fall
    // back to Mod4 and Mod1, while Num Lock and Scroll Lock stay 0.
    numLock_ = XkbKeysymToModifiers(display, XK_Num_Lock);
    scrollLock_ = XkbKeysymToModifiers(display, XK_Scroll_Lock);
    super_ = XkbKeysymToModifiers(display, XK_Super_L);
    alt_ = XkbKeysymToModifiers(display, XK_Alt_L);
    if (super_ == 0) super_ = Mod4Mask;
    if (alt_ == 0) alt_ = Mod1Mask;
}

std::vector<unsigned> X11GlobalHotKeys::lockCombinations() const {
    // Each nonzero lock doubles the set: with Num Lock on Mod2 and no Scroll Lock, the result is
    // {0, Lock, Mod2, Lock|Mod2}, four entries; with all three found it is eight.
    std::vector<unsigned> combinations{0};
    for (const unsigned lock : {unsigned(LockMask), numLock_, scrollLock_}) {
        if (lock == 0) continue;
        // Only the entries present before this lock are combined with it, so no combination
        // appears twice.
        const std::size_t count = combinations.size();
        for (std::size_t i = 0; i < count; ++i) combinations.push_back(combinations[i] | lock);
    }
    return combinations;
}

bool X11GlobalHotKeys::grab(Display* display, Registration& registration) {
    const auto keysym = x11::keysymForKeyCode(registration.keyCode);
    if (!keysym) return false;
    // Zero means the keysym is on no key of the current keymap, so nothing can be grabbed.
    registration.xKeyCode = XKeysymToKeycode(display, *keysym);
    if (registration.xKeyCode == 0) return false;
    const unsigned mods = modifierMask(registration.modifiers);
    // Stored before grabbing, so ungrab can undo exactly these grabs if one fails.
    registration.xModifiers = mods;
    const Window root = DefaultRootWindow(display);
    x11::XErrorTrap trap(display);
    for (const unsigned lock : lockCombinations()) {
        XGrabKey(display, static_cast<int>(registration.xKeyCode), mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    // One trap covers every combination: any error, such as a combination another client already
    // holds, undoes all of them.
    if (trap.sync() == 0) return true;
    ungrab(display, registration, lockCombinations());
    return false;
}

unsigned X11GlobalHotKeys::modifierMask(std::uint32_t modifiers) const {
    unsigned mods = 0;
    // Only these four flags count; any other bits in modifiers are ignored.
    if (modifiers & kHotKeyCommand) mods |= super_;
    if (modifiers & kHotKeyShift) mods |= ShiftMask;
    if (modifiers & kHotKeyOption) mods |= alt_;
    if (modifiers & kHotKeyControl) mods |= ControlMask;
    return mods;
}

void X11GlobalHotKeys::ungrab(Display* display, const Registration& registration, const std::vector<unsigned>& locks) {
    // A registration that never got a key code has no grabs to release.
    if (registration.xKeyCode == 0) return;
    const Window root = DefaultRootWindow(display);
    x11::XErrorTrap trap(display);
    for (const unsigned lock : locks) {
        // Ungrabbing a combination another client holds is harmless: a client
        // can only release its own grabs.
        XUngrabKey(display, static_cast<int>(registration.xKeyCode), registration.xModifiers | lock, root);
    }
    trap.sync();
}

void X11GlobalHotKeys::regrabChanged(Display* display) {
    // The server also reports a mapping change whenever input switches
    // between keyboards with the same layout: only registrations whose key
    // code or modifier masks really moved are grabbed again, so a press never
    // slips through an ungrabbed moment.
    const auto oldLocks = lockCombinations();
    // The old lock combinations are captured first, so old grabs are released with the masks they
    // were made with.
    findModifierMasks(display);
    for (auto& [id, registration] : registrations_) {
        Registration moved = registration;
        const auto keysym = x11::keysymForKeyCode(registration.keyCode);
        const unsigned keycode = keysym ? XKeysymToKeycode(display, *keysym) : 0;
        // Key code, mask and lock set all unchanged: the existing grabs stay in place.
        if (keycode == registration.xKeyCode && modifierMask(registration.modifiers) == registration.xModifiers &&
            lockCombinations() == oldLocks) {
            continue;
        }
        ungrab(display, registration, oldLocks);
        // grab fills moved with the new key code and mask, and moved then replaces the entry.
        grab(display, moved);
        registration = moved;
    }
}

void X11GlobalHotKeys::handleEvent(Display* display, XEvent& event) {
    if (event.type == MappingNotify) {
        // Pointer-button mapping changes do not affect key grabs.
        if (event.xmapping.request == MappingPointer) return;
        // Refreshes Xlib's keycode-to-keysym cache before regrabChanged looks up key codes again.
        XRefreshKeyboardMapping(&event.xmapping);
        regrabChanged(display);
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    // Lock bits are masked out, so with Caps Lock on, a state of Shift|Lock still matches a Shift
    // registration.
    const unsigned relevant = ShiftMask | ControlMask | super_ | alt_;
    for (auto& [id, registration] : registrations_) {
        if (registration.xKeyCode != event.xkey.keycode) continue;
        if (event.type == KeyRelease) {
            // A release clears held for the key whatever modifiers are down then.
            registration.held = false;
            continue;
        }
        // The relevant modifiers must match exactly, so Shift+Control does not fire a Shift-only
        // hot key.
        if ((event.xkey.state & relevant) != registration.xModifiers || registration.held) continue;
        registration.held = true;  // detectable auto-repeat sends no release while held
        handler_.postCall(post_, id);
    }
}

}  // namespace platform::desktop
