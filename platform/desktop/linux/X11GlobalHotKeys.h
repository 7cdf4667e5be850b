#pragma once

// Global hot keys on X11: passive grabs of the combination on the root
// window, once for every combination of the lock modifiers (Caps Lock, Num
// Lock, Scroll Lock, whose masks are found at run time), so the hot key works
// whatever lock is on. Command is Super, Option is Alt. A grab another
// client already holds is a refusal: every grab of that registration is
// undone and registerHotKey answers false. Auto-repeat is detectable, so a
// held combination presses once. After a keyboard-mapping change every
// registration is grabbed again with the new key codes.
//
// Safe from any thread; the handler runs through the given main-thread post.
// Without a display nothing registers and the constructor logs why.

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/desktop/GlobalHotKeys.h"
#include "platform/desktop/linux/MainThreadPost.h"
#include "platform/desktop/linux/X11Display.h"

namespace platform::desktop {

class X11GlobalHotKeys final : public GlobalHotKeys, private x11::X11EventThread {
public:
    explicit X11GlobalHotKeys(MainThreadPost post);
    ~X11GlobalHotKeys() override;

    void setHandler(Handler handler) override;
    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey(std::uint32_t id) override;

private:
    struct Registration {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        unsigned xKeyCode = 0;
        unsigned xModifiers = 0;
        bool held = false;
    };

    void onStart(Display* display) override;
    void handleEvent(Display* display, XEvent& event) override;
    void onStop(Display* display) override;
    void findModifierMasks(Display* display);
    bool grab(Display* display, Registration& registration);
    void ungrab(Display* display, const Registration& registration, const std::vector<unsigned>& locks);
    void regrabChanged(Display* display);
    unsigned modifierMask(std::uint32_t modifiers) const;
    std::vector<unsigned> lockCombinations() const;

    MainThreadPost post_;
    CallbackSlot<std::uint32_t> handler_;
    // Touched only on the event thread.
    std::map<std::uint32_t, Registration> registrations_;
    unsigned numLock_ = 0, scrollLock_ = 0, super_ = 0, alt_ = 0;
};

}  // namespace platform::desktop
