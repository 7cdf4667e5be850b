#pragma once

// The pre-tokenizing pattern of byte-level tokenizers,
//   's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// matched by hand. It is the hottest expression of the library; this scanner
// finds exactly the matches the regular-expression engine finds for it
// (Regex::searchRanges), which the tests check over all fixture texts.

#include <string_view>
#include <vector>

#include "Tokenizers/Regex.h"

namespace tokenizers {

inline constexpr std::string_view byteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The successive matches of byteLevelPattern over the text.
std::vector<TextRange> byteLevelPatternRanges(std::string_view text);

}  // namespace tokenizers
