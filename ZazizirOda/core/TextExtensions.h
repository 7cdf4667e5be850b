#pragma once

// Small text and number operations the engine offers beside its data model.

#include <string>
#include <string_view>

namespace zaziziroda {

// Removes `character` (one grapheme cluster, UTF-8) from the end of `text` at
// most `upto` times, stopping at the first end character that differs. An
// `upto` of 0 or less returns the text unchanged.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto);

// Removes every "<", "|" and ">" from both ends, so "<|en|>" gives "en".
std::string trimmingSpecialTokenCharacters(std::string_view text);

// Lower-cases, turns "-" into " ", deletes Unicode punctuation, collapses runs
// of blanks into one and trims white space and line breaks from both ends.
// Hyphens separate words, other punctuation joins them.
std::string normalized(std::string_view text);

// `value` rounded to `places` decimal places: round(value * 10^places) /
// 10^places in 32-bit floats, halves away from zero.
float rounded(float value, int places);

// An absolute path: a leading "~" expands to the home folder; a relative path
// is taken against the current directory.
std::string resolveAbsolutePath(std::string_view path);

}  // namespace zaziziroda
