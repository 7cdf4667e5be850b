#pragma once

// Text operations shared by the string methods and the string filters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jinja::text {

// Without leading and/or trailing Unicode white space, tested by character.
std::string_view trimWhitespace(std::string_view text, bool leading, bool trailing);
// Without leading and/or trailing characters that occur in the set (compared
// by character).
std::string trimCharacters(std::string_view text, std::string_view set, bool leading,
                           bool trailing);
// Cuts at every occurrence of the separator (no limit when limit is none);
// empty pieces stay.
std::vector<std::string> split(std::string_view text, std::string_view separator,
                               std::optional<std::int64_t> limit);
// Cuts at spaces (U+0020) and drops empty pieces.
std::vector<std::string> splitOnSpaces(std::string_view text);
// Replaces occurrences of old (the first limit ones when a limit is given);
// an empty old inserts the new text around every character. Throws
// JinjaError (runtime) when the result would exceed the build limit.
std::string replace(std::string_view text, std::string_view old, std::string_view replacement,
                    std::optional<std::int64_t> limit);
// Whether the text begins (ends) with the affix, under canonical equivalence.
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace jinja::text
