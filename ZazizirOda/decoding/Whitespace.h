#pragma once

// White space as the engine's text rules mean it: the Unicode space
// separators (general category Zs) and the horizontal tab; line breaks are
// not white space here. Text is UTF-8; ill-formed bytes are never white space.

#include <string>
#include <string_view>

namespace zaziziroda {

bool isWhitespace(char32_t codePoint) noexcept;
// Whether the text's first (last) code point is white space.
bool beginsWithWhitespace(std::string_view text) noexcept;
bool endsWithWhitespace(std::string_view text) noexcept;
// The text without the white space at both ends.
std::string_view trimmingWhitespace(std::string_view text) noexcept;

}  // namespace zaziziroda
