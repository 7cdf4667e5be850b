/*
 * Turns key-down events into a captured hotkey or an error message. keyDown drops presses of a
 * modifier key alone and reduces the event flags to a hot-key mask. handleKeyCapture then accepts
 * the press unless the mask is empty or the combination is reserved. Each check clears the
 * previous error first. A rejected press leaves any earlier captured hotkey, and so canSave,
 * unchanged.
 */
#include "app/core/ShortcutRecorder.h"

#include <algorithm>
#include <array>

#include "platform/desktop/KeyCodes.h"

namespace app {

std::uint32_t hotKeyModifiersFromFlags(std::uint64_t flags) {
    using namespace platform::desktop;
    std::uint32_t mask = 0;
    if (flags & kFlagCommand) mask |= kHotKeyCommand;
    if (flags & kFlagShift) mask |= kHotKeyShift;
    if (flags & kFlagOption) mask |= kHotKeyOption;
    if (flags & kFlagControl) mask |= kHotKeyControl;
    return mask;
}

bool isModifierKeyCode(std::uint32_t keyCode) { return keyCode >= 54 && keyCode <= 63; }

void ShortcutRecorder::keyDown(std::uint32_t keyCode, std::uint64_t flags) {
    if (isModifierKeyCode(keyCode)) return;
    handleKeyCapture(keyCode, hotKeyModifiersFromFlags(flags));
}

void ShortcutRecorder::handleKeyCapture(std::uint32_t keyCode, std::uint32_t modifiers) {
    // Command (Super) with A, Z, X, C, V, Q or W belongs to every application;
    // so does Control with them, the copy-and-paste modifier on Linux.
    static constexpr std::array<std::uint32_t, 7> kReservedWithCommand = {0, 6, 7, 8, 9, 12, 13};
    error_.reset();
    if (modifiers == 0) {
        error_ = kNoModifierMessage;
        return;
    }
    // Only a mask that is exactly Command or exactly Control is refused with a listed key; Command
    // plus Shift with key 8, for example, is accepted.
    if ((modifiers == platform::desktop::kHotKeyCommand || modifiers == platform::desktop::kHotKeyControl) &&
        std::find(kReservedWithCommand.begin(), kReservedWithCommand.end(), keyCode) != kReservedWithCommand.end()) {
        error_ = kReservedMessage;
        return;
    }
    captured_ = Hotkey{keyCode, modifiers};
}

std::string ShortcutRecorder::captureText() const {
    return captured_ ? captured_->displayString() : std::string("Waiting for keys…");
}

}  // namespace app
