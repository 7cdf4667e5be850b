#pragma once

// Key codes and modifier masks as the settings store them. They are the
// historical virtual key codes and hot-key modifier masks of the shortcut
// format, kept unchanged so stored shortcuts keep their meaning; the desktop
// layer maps them to and from its own key symbols.

#include <cstdint>

namespace platform::desktop {

// Hot-key modifier mask bits (a shortcut's `modifiers`).
inline constexpr std::uint32_t kHotKeyCommand = 0x100;  // Super on X11
inline constexpr std::uint32_t kHotKeyShift = 0x200;
inline constexpr std::uint32_t kHotKeyOption = 0x800;  // Alt on X11
inline constexpr std::uint32_t kHotKeyControl = 0x1000;

// Modifier flags of a flags-changed or key event, after the event.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagFunction = 0x800000;

// Virtual key codes with a fixed role.
inline constexpr std::uint32_t kKeyReturn = 36;
inline constexpr std::uint32_t kKeyEscape = 53;
inline constexpr std::uint32_t kKeyRightCommand = 54;
inline constexpr std::uint32_t kKeyLeftCommand = 55;
inline constexpr std::uint32_t kKeyShift = 56;
inline constexpr std::uint32_t kKeyCapsLock = 57;
inline constexpr std::uint32_t kKeyOption = 58;
inline constexpr std::uint32_t kKeyControl = 59;
inline constexpr std::uint32_t kKeyRightShift = 60;
inline constexpr std::uint32_t kKeyRightOption = 61;
inline constexpr std::uint32_t kKeyRightControl = 62;
inline constexpr std::uint32_t kKeyFunction = 63;

}  // namespace platform::desktop
