#pragma once

// Characters as users perceive them: extended grapheme clusters. A CR LF
// pair, a letter with its combining marks, or an emoji sequence joined by
// U+200D is one character. Offsets are byte offsets into UTF-8 text, or
// code-unit offsets into UTF-16 text. Ill-formed UTF-8 bytes count as U+FFFD.
//
// Every function may be called from any thread: the break iterator behind
// them is one per thread, created on first use and kept.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::text {

// The offset of the start of every character, followed by the text's size:
// character i is text[b[i], b[i + 1]). An empty text gives {0}. Stretches of
// ASCII, and of code points that never join a neighbour, are split without
// the break iterator.
std::vector<std::size_t> characterBoundaries(std::string_view text);
std::vector<std::size_t> characterBoundaries(std::u16string_view text);
// The same in 32-bit offsets, half the memory, for texts under 4 GiB (larger
// texts stop the program).
std::vector<std::uint32_t> compactCharacterBoundaries(std::string_view text);

std::size_t characterCount(std::string_view text);
std::size_t characterCount(std::u16string_view text);

// Byte length of the character that starts at `offset` (0 at or past the
// end). Looks only as far ahead as the character reaches.
std::size_t characterLength(std::string_view text, std::size_t offset);

// Byte length of the first `count` characters (the whole text when it has
// fewer). Looks only as far ahead as those characters reach.
std::size_t characterPrefixLength(std::string_view text, std::size_t count);

// Byte offset where the last character starts (0 for an empty text).
std::size_t lastCharacterStart(std::string_view text);

}  // namespace platform::text
