#pragma once

// The ways the tokenizer stages cut text around the matches of a pattern.
// A pattern is a literal string or a compiled regular expression; each
// search covers the text from the search position to the end. Every piece is
// a new string copied from the text.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Tokenizers/Regex.h"

namespace tokenizers {

// A literal search string (an empty one never matches) or an expression.
using SearchPattern = std::variant<std::string_view, const Regex*>;

enum class SplitDelimiterBehavior { dropped, standalone, mergedWithPrevious, mergedWithNext };

// The successive matches, left to right: after a match the search goes on at
// its end, after an empty match one character past its start, so the list is
// finite for every pattern.
std::vector<TextRange> ranges(std::string_view text, SearchPattern pattern);

// The pieces between the matches (and, with includeSeparators, the matches
// themselves) in text order; empty pieces are omitted, so an empty text gives
// an empty list.
std::vector<std::string> split(std::string_view text, SearchPattern pattern, bool includeSeparators);

// dropped and standalone as above; mergedWithPrevious cuts after every
// match, mergedWithNext before every match (not before one at the very
// start). The merging forms give the whole text when nothing matches and an
// empty list for an empty text.
std::vector<std::string> split(std::string_view text, SearchPattern pattern, SplitDelimiterBehavior behavior);

// Every occurrence of `target` (exact bytes, left to right, not
// overlapping) replaced by `replacement`; an empty target changes nothing.
std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement);

// Cuts around every match of `expression` (one scan over the whole text) and
// keeps, for each match, the text of its highest-numbered capture group that
// took part (group 0 being the whole match), even when empty. Without any
// match the result is the whole text, also for an empty text.
std::vector<std::string> splitKeepingGroups(std::string_view text, const Regex& expression);

}  // namespace tokenizers
