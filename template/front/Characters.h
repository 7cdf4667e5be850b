#pragma once

// Characters as the template engine counts them: extended grapheme clusters
// (a CR LF pair, or a letter with its combining marks, is one character), and
// the three Unicode character classes the lexer tests on a cluster's first
// code point.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace jinja {

// Byte offsets of the start of every character of the text, followed by the
// text's size: character i is text[starts[i], starts[i + 1]). ASCII stretches
// are split without consulting the Unicode library.
std::vector<std::uint32_t> characterStarts(std::string_view text);

// The number of characters of the text.
std::size_t characterCount(std::string_view text);

// The first code point of the text (U+FFFD for an ill-formed or empty start).
char32_t firstCodePoint(std::string_view text) noexcept;

bool isWhitespaceBeyondAscii(char32_t c) noexcept;
bool isNumericBeyondAscii(char32_t c) noexcept;
bool isAlphabeticBeyondAscii(char32_t c) noexcept;

// Unicode White_Space.
inline bool isWhitespace(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return isWhitespaceBeyondAscii(c);
}
// Any Unicode numeric type (decimal, digit or numeric).
inline bool isNumeric(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9';
    return isNumericBeyondAscii(c);
}
// Unicode Alphabetic.
inline bool isAlphabetic(char32_t c) noexcept {
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return isAlphabeticBeyondAscii(c);
}

}  // namespace jinja

namespace jinja {

// Whether the needle occurs in the haystack as a run of whole characters,
// under canonical equivalence ("é" does not contain "e").
bool containsCharacters(std::string_view haystack, std::string_view needle);

}  // namespace jinja
