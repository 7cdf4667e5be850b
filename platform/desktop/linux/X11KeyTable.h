#pragma once

// The one table between the stored virtual key codes (KeyCodes.h) and X key
// symbols, used both ways: hot keys look up the symbol of a stored code, the
// shortcut recorder and the modifier monitor look up the code of a symbol.
// Symbols are the keys' level-0 symbols (the "1" key, never "exclam";
// letters lower case). Keys outside the table have no code (shown as "?").
// The Function key has no X symbol and so no entry.

#include <cstdint>
#include <optional>

namespace platform::desktop::x11 {

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);
std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym);

}  // namespace platform::desktop::x11
