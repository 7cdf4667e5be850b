/*
 * Names keys and modifiers for display, and converts the toggle shortcut and the double-tap
 * modifier to and from their stored forms. A hot key is stored as a JSON object of two unsigned
 * 32-bit numbers and read back only when both fields are valid. A double-tap modifier is stored as
 * a fixed English value from kRawValues, and displayName gives the name shown to the user.
 */
#include "app/core/Hotkey.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

#include "platform/desktop/KeyCodes.h"

namespace app {
namespace {

struct KeyName {
    std::uint32_t code;
    const char* name;
};

// keyCodeToString searches this table in order; a code that is missing reads as "?". Entries do
// not have to be sorted.
constexpr KeyName kKeyNames[] = {
    {0, "A"},   {1, "S"},   {2, "D"},   {3, "F"},   {4, "H"},   {5, "G"},   {6, "Z"},   {7, "X"},
    {8, "C"},   {9, "V"},   {11, "B"},  {12, "Q"},  {13, "W"},  {14, "E"},  {15, "R"},  {16, "Y"},
    {17, "T"},  {31, "O"},  {32, "U"},  {34, "I"},  {35, "P"},  {37, "L"},  {38, "J"},  {40, "K"},
    {45, "N"},  {46, "M"},  {18, "1"},  {19, "2"},  {20, "3"},  {21, "4"},  {23, "5"},  {22, "6"},
    {26, "7"},  {28, "8"},  {25, "9"},  {29, "0"},  {49, "Space"}, {36, "Return"}, {48, "Tab"}, {51, "Backspace"},
    {53, "Escape"},  {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"},
    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
};

// Both directions use this one table, so a value written by rawValue always reads back through
// doubleTapModifierFromRawValue.
constexpr std::pair<DoubleTapModifier, const char*> kRawValues[] = {
    {DoubleTapModifier::fn, "Function"},
    {DoubleTapModifier::control, "Control"},
    {DoubleTapModifier::leftCommand, "Left Command"},
    {DoubleTapModifier::rightCommand, "Right Command"},
    {DoubleTapModifier::eitherCommand, "Either Command"},
};

// Accepts any JSON integer from 0 to 4294967295, whether it is stored as signed or unsigned. A
// negative number, a larger number, a floating-point number or a non-number gives none.
std::optional<std::uint32_t> unsigned32(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    } else if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

}  // namespace

std::string keyCodeToString(std::uint32_t keyCode) {
    for (const auto& entry : kKeyNames)
        if (entry.code == keyCode) return entry.name;
    return "?";
}

// The stored mask is tested bit by bit, so the prefix order is fixed whatever order the bits were
// set in.
std::string Hotkey::displayString() const {
    using namespace platform::desktop;
    // Named as Linux desktops name them: the stored Command bit is the
    // Super key and Option is Alt.
    std::string text;
    if (modifiers & kHotKeyControl) text += "Ctrl+";
    if (modifiers & kHotKeyOption) text += "Alt+";
    if (modifiers & kHotKeyShift) text += "Shift+";
    if (modifiers & kHotKeyCommand) text += "Super+";
    return text + keyCodeToString(keyCode);
}

std::string Hotkey::toJSON() const {
    // ordered_json keeps keyCode before modifiers in the text it writes.
    nlohmann::ordered_json json;
    json["keyCode"] = keyCode;
    json["modifiers"] = modifiers;
    return json.dump();
}

std::optional<Hotkey> Hotkey::fromJSON(std::string_view text) {
    // Parsing with exceptions turned off gives a discarded value for malformed text, so bad
    // settings text gives none and does not throw.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto code = json.find("keyCode");
    auto mods = json.find("modifiers");
    if (code == json.end() || mods == json.end()) return std::nullopt;
    auto c = unsigned32(*code);
    auto m = unsigned32(*mods);
    if (!c || !m) return std::nullopt;
    // Extra keys in the object are ignored.
    return Hotkey{*c, *m};
}

std::string_view rawValue(DoubleTapModifier modifier) {
    for (const auto& [m, raw] : kRawValues)
        if (m == modifier) return raw;
    // A value missing from the table is stored as the fn value.
    return "Function";
}

std::string_view displayName(DoubleTapModifier modifier) {
    switch (modifier) {
        case DoubleTapModifier::fn: return "Fn";
        case DoubleTapModifier::control: return "Left Ctrl";
        case DoubleTapModifier::leftCommand: return "Left Super";
        case DoubleTapModifier::rightCommand: return "Right Super";
        case DoubleTapModifier::eitherCommand: return "Either Super";
    }
    return "Fn";
}

std::optional<DoubleTapModifier> doubleTapModifierFromRawValue(std::string_view raw) {
    for (const auto& [m, value] : kRawValues)
        if (raw == value) return m;
    return std::nullopt;
}

}  // namespace app
