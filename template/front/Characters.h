#pragma once

// Characters as the template engine counts them: extended grapheme clusters
// (a CR LF pair, or a letter with its combining marks, is one character), and
// the three Unicode character classes the lexer tests on a cluster's first
// code point.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/text/Characters.h"
#include "platform/text/Properties.h"

namespace jinja {

// Byte offsets of the start of every character of the text, followed by the
// text's size: character i is text[starts[i], starts[i + 1]).
inline std::vector<std::uint32_t> characterStarts(std::string_view text) {
    return platform::text::compactCharacterBoundaries(text);
}

// The number of characters of the text.
using platform::text::characterCount;

// The first code point of the text (U+FFFD for an ill-formed or empty start).
char32_t firstCodePoint(std::string_view text) noexcept;

// Unicode White_Space.
inline bool isWhitespace(char32_t c) noexcept { return platform::text::isWhiteSpace(c); }
// Any Unicode numeric type (decimal, digit or numeric).
using platform::text::isNumeric;
// Unicode Alphabetic.
using platform::text::isAlphabetic;

// Whether the needle occurs in the haystack as a run of whole characters,
// under canonical equivalence ("é" does not contain "e").
bool containsCharacters(std::string_view haystack, std::string_view needle);

}  // namespace jinja
