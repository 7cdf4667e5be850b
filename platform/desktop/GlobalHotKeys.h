#pragma once

// System-wide hot keys: a key combination that reaches us while another
// application has the focus, and is taken from it while registered.

#include <cstdint>
#include <functional>

namespace platform::desktop {

class GlobalHotKeys {
public:
    virtual ~GlobalHotKeys() = default;

    // Called on the main thread with the id of a registered hot key, once per
    // press (auto-repeat of a held combination does not press again).
    using Handler = std::function<void(std::uint32_t id)>;
    virtual void setHandler(Handler handler) = 0;

    // Registers `keyCode` with the modifier mask (see KeyCodes.h) under `id`,
    // replacing any registration of that id. Answers false when the system
    // refuses (another client holds the combination, or the key has no
    // mapping); a refusal leaves nothing half-registered.
    virtual bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    // Releases the registration of `id`; harmless when there is none.
    virtual void unregisterHotKey(std::uint32_t id) = 0;
};

}  // namespace platform::desktop
