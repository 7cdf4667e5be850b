#pragma once

// The pre-tokenizing pattern of byte-level tokenizers,
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// matched by hand. It is the hottest expression of the library; this scanner
// finds exactly the matches the regular-expression engine finds for it
// (Regex::searchRanges), which the tests check over all fixture texts.

#include <cstddef>
#include <string_view>
#include <vector>

#include "Tokenizers/Regex.h"

namespace tokenizers {

inline constexpr std::string_view byteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The successive matches of byteLevelPattern over the text.
std::vector<TextRange> byteLevelPatternRanges(std::string_view text);

// The end of the match that starts at `start` (< text.size()). The matches
// cover the text without gaps, so the next one starts where this one ends.
std::size_t byteLevelPatternMatchEnd(std::string_view text, std::size_t start);

}  // namespace tokenizers
