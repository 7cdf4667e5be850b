#pragma once

// Unicode text services for the tokenizers, over ICU (the one source of
// Unicode data in the program). All text is UTF-8; offsets are byte offsets.
//
// A "character" is a user-perceived character (an extended grapheme
// cluster); a "scalar" is one Unicode scalar value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizers::unicode {

// --- UTF-8 -------------------------------------------------------------------

// Decodes the scalar at `offset` of well-formed UTF-8 (as produced by this
// program); `length` receives its byte count. An ill-formed byte decodes as
// U+FFFD with length 1, so callers always advance.
char32_t decodeScalar(std::string_view text, std::size_t offset, std::size_t& length) noexcept;

// Appends the UTF-8 encoding of a scalar.
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8(char32_t scalar);

// Decodes arbitrary bytes as UTF-8. Every maximal ill-formed subpart (the
// Unicode Standard's recommended substitution practice) becomes one U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (decodeUtf8Lossy leaves them as they are).
bool isValidUtf8(std::string_view bytes) noexcept;

// The text as UTF-16 and back (ill-formed input becomes U+FFFD).
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

bool isAscii(std::string_view text) noexcept;

// --- Characters --------------------------------------------------------------

// Byte offsets of the character boundaries: 0, ..., text.size() (just {0} for
// an empty text).
std::vector<std::size_t> characterBoundaries(std::string_view text);
std::size_t characterCount(std::string_view text);
// Byte offsets of the scalar (code point) boundaries of valid UTF-8: 0, ...,
// text.size(). The units that vocabulary pieces are built from.
std::vector<std::size_t> scalarBoundaries(std::string_view text);
// Byte length of the character that starts at `offset` (0 at the end).
std::size_t characterLength(std::string_view text, std::size_t offset);

// --- Normalization and case ----------------------------------------------------

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

std::string normalize(std::string_view text, NormalizationForm form);
bool isNormalized(std::string_view text, NormalizationForm form);
// NFC, skipping the work for text that is already in NFC.
std::string canonical(std::string_view text);

// Full default lower-case mapping, independent of any locale.
std::string lowercased(std::string_view text);

// Removes accents and other diacritical marks: canonical decomposition, then
// every nonspacing mark dropped, then recomposition. Case is unchanged.
std::string foldingDiacritics(std::string_view text);

// --- Properties -----------------------------------------------------------------

bool isWhiteSpace(char32_t scalar) noexcept;        // the White_Space property
bool isSpaceSeparator(char32_t scalar) noexcept;    // general category Zs
bool isPunctuation(char32_t scalar) noexcept;       // general categories P*
bool isUppercaseLetter(char32_t scalar) noexcept;   // Lu and Lt
bool isNonspacingMark(char32_t scalar) noexcept;    // Mn

}  // namespace tokenizers::unicode
