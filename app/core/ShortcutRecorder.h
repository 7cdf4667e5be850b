#pragma once

// The model of the shortcut recorder panel: which presses it accepts and
// what it says about the others. The shell draws it and feeds it key presses.
// A plain model without a lock: used on the main queue only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/Hotkey.h"

namespace app {

// The hot-key modifier mask of an event's modifier flags: Command, Shift,
// Option and Control are kept, every other flag (Function too) dropped.
std::uint32_t hotKeyModifiersFromFlags(std::uint64_t flags);
// Whether the key code is a modifier key on its own (54 to 63).
bool isModifierKeyCode(std::uint32_t keyCode);

class ShortcutRecorder {
public:
    static constexpr const char* kNoModifierMessage = "Shortcut must include a modifier key";
    static constexpr const char* kReservedMessage = "This shortcut is reserved by the system";

    // A key-down reaching the panel; presses of a modifier key alone are ignored.
    void keyDown(std::uint32_t keyCode, std::uint64_t flags);
    // The check of one press with its mask.
    void handleKeyCapture(std::uint32_t keyCode, std::uint32_t modifiers);

    const std::optional<Hotkey>& capturedHotkey() const { return captured_; }
    const std::optional<std::string>& errorMessage() const { return error_; }
    bool canSave() const { return captured_.has_value(); }
    // The text of the capture box: the shortcut, or "Waiting for keys…".
    std::string captureText() const;

private:
    std::optional<Hotkey> captured_;
    std::optional<std::string> error_;
};

}  // namespace app
