#pragma once

// Unicode text services for the tokenizers: the text layer's operations under
// the names the tokenizers use, and the UTF-8 handling only they need. All
// text is UTF-8; offsets are byte offsets.
//
// A "character" is a user-perceived character (an extended grapheme
// cluster); a "scalar" is one Unicode scalar value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"
#include "platform/text/Properties.h"
#include "platform/text/Utf8.h"

namespace tokenizers::unicode {

// --- UTF-8 -------------------------------------------------------------------

// Decodes the scalar at `offset`; `length` receives its byte count. An
// ill-formed subpart decodes as U+FFFD with length at least 1, so callers
// always advance.
using platform::text::decodeScalar;

// Appends the UTF-8 encoding of a scalar.
using platform::text::appendUtf8;
std::string utf8(char32_t scalar);

// Decodes arbitrary bytes as UTF-8. Every maximal ill-formed subpart (the
// Unicode Standard's recommended substitution practice) becomes one U+FFFD.
using platform::text::decodeUtf8Lossy;
// Whether the bytes are well-formed UTF-8 (decodeUtf8Lossy leaves them as they are).
using platform::text::isValidUtf8;

// The text as UTF-16 and back (ill-formed input becomes U+FFFD).
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

using platform::text::isAscii;

// --- Characters --------------------------------------------------------------

// Byte offsets of the character boundaries: 0, ..., text.size() (just {0} for
// an empty text).
using platform::text::characterBoundaries;
using platform::text::characterCount;
// Byte offsets of the scalar (code point) boundaries of valid UTF-8: 0, ...,
// text.size(). The units that vocabulary pieces are built from.
std::vector<std::size_t> scalarBoundaries(std::string_view text);
// Byte length of the character that starts at `offset` (0 at the end).
using platform::text::characterLength;

// --- Normalization and case ----------------------------------------------------

using platform::text::NormalizationForm;

using platform::text::normalize;
using platform::text::isNormalized;
// NFC, skipping the work for text that is already in NFC.
using platform::text::canonical;

// Full default lower-case mapping, independent of any locale.
using platform::text::lowercased;

// Removes accents and other diacritical marks: canonical decomposition, then
// every nonspacing mark dropped, then recomposition. Case is unchanged.
std::string foldingDiacritics(std::string_view text);

// --- Properties -----------------------------------------------------------------

using platform::text::isWhiteSpace;       // the White_Space property
using platform::text::isSpaceSeparator;   // general category Zs
using platform::text::isPunctuation;      // general categories P*
using platform::text::isUppercaseLetter;  // Lu and Lt
using platform::text::isNonspacingMark;   // Mn

}  // namespace tokenizers::unicode
