#pragma once

// Text handling of the dictation flow, with Unicode rules throughout (white
// space is the Unicode White_Space property, not ASCII).

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

// Trims Unicode white space and newlines from both ends.
std::string trimWhitespace(std::string_view text);

// The engine's text made ready to paste: special-token markers ("<|...|>")
// and the "Waiting for speech..." placeholder removed, every run of white
// space made one blank, both ends trimmed.
std::string cleanTranscription(std::string_view text);

// Whether `haystack` contains `needle`, case-sensitively, with canonically
// equivalent characters matching (both sides normalised to NFC).
bool containsCanonically(std::string_view haystack, std::string_view needle);

// The first `count` user-perceived characters (grapheme clusters) of the text,
// and whether anything was cut off.
std::string graphemePrefix(std::string_view text, std::size_t count, bool* truncated = nullptr);

}  // namespace app
