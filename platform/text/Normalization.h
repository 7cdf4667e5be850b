#pragma once

// Unicode normal forms and canonical equivalence. Text is UTF-8 unless the
// signature says UTF-16. Ill-formed UTF-8 bytes pass through normalisation
// unchanged (so they equal only themselves), while the well-formed text
// around them is normalised. ASCII text is in every normal form and takes a
// fast path that never reaches the Unicode tables.

#include <string>
#include <string_view>

#include "platform/text/Utf8.h"

namespace platform::text {

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

std::string normalize(std::string_view text, NormalizationForm form);
// UTF-16 code units in, UTF-16 code units out.
std::u16string normalize(std::u16string_view text, NormalizationForm form);

bool isNormalizedBeyondAscii(std::string_view text, NormalizationForm form);
inline bool isNormalized(std::string_view text, NormalizationForm form) {
    return isAscii(text) || isNormalizedBeyondAscii(text, form);
}

// The canonical composition (NFC); text already in NFC is copied as it is.
std::string canonical(std::string_view text);

// Whether two texts that differ in their bytes, at least one of them not
// ASCII, are canonically equivalent.
bool canonicallyEquivalentBeyondAscii(std::string_view a, std::string_view b);

// Whether the texts are canonically equivalent ("é" precomposed and "e"
// followed by U+0301 are). Two ASCII texts are equivalent only when equal.
inline bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return canonicallyEquivalentBeyondAscii(a, b);
}

}  // namespace platform::text
