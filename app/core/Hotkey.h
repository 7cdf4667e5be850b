#pragma once

// The toggle shortcut and the modifier of the double tap.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct Hotkey {
    std::uint32_t keyCode = 2;      // a stored virtual key code (2 is D)
    std::uint32_t modifiers = 768;  // hot-key modifier mask (command | shift)

    // "Ctrl+", "Alt+", "Shift+", "Super+" in that order for the modifiers
    // present, then the key's name: "Shift+Super+D", "Ctrl+Alt+K".
    std::string displayString() const;
    // {"keyCode":2,"modifiers":768}
    std::string toJSON() const;
    // None when the text is not a JSON object with both numbers.
    static std::optional<Hotkey> fromJSON(std::string_view text);

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The key's name as shown in a shortcut: "A".."Z", "0".."9", "Space",
// "Return", "Tab", "Backspace", "Escape", "F1".."F12"; "?" for any other
// key code.
std::string keyCodeToString(std::uint32_t keyCode);

enum class DoubleTapModifier {
    fn,
    control,
    leftCommand,
    rightCommand,
    eitherCommand,
};

inline constexpr std::array<DoubleTapModifier, 5> kAllDoubleTapModifiers = {
    DoubleTapModifier::fn, DoubleTapModifier::control, DoubleTapModifier::leftCommand,
    DoubleTapModifier::rightCommand, DoubleTapModifier::eitherCommand};

// "Function", "Control", "Left Command", "Right Command", "Either Command":
// the stored values.
std::string_view rawValue(DoubleTapModifier modifier);
// The name a Linux user knows the key by: "Fn", "Left Ctrl", "Left Super",
// "Right Super", "Either Super".
std::string_view displayName(DoubleTapModifier modifier);
std::optional<DoubleTapModifier> doubleTapModifierFromRawValue(std::string_view raw);

}  // namespace app
