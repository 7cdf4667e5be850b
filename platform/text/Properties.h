#pragma once

// The Unicode character properties the libraries ask about. The three asked
// most often answer ASCII inline, without the Unicode tables.

#include <string_view>

namespace platform::text {

bool isWhiteSpaceBeyondAscii(char32_t scalar) noexcept;
bool isAlphabeticBeyondAscii(char32_t scalar) noexcept;
bool isNumericBeyondAscii(char32_t scalar) noexcept;

// The White_Space property.
inline bool isWhiteSpace(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar == U' ' || (scalar >= U'\t' && scalar <= U'\r');
    return isWhiteSpaceBeyondAscii(scalar);
}

// The Alphabetic property.
inline bool isAlphabetic(char32_t scalar) noexcept {
    if (scalar < 0x80) return (scalar | 0x20) >= U'a' && (scalar | 0x20) <= U'z';
    return isAlphabeticBeyondAscii(scalar);
}

// Any numeric type: decimal, digit or numeric.
inline bool isNumeric(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar >= U'0' && scalar <= U'9';
    return isNumericBeyondAscii(scalar);
}

// The UTF-8 text without the White_Space characters at either end. An
// ill-formed byte is not white space: trimming stops at it from either side.
std::string_view trimWhiteSpace(std::string_view text) noexcept;

bool isSpaceSeparator(char32_t scalar) noexcept;   // general category Zs
bool isPunctuation(char32_t scalar) noexcept;      // general categories P*
bool isUppercaseLetter(char32_t scalar) noexcept;  // Lu and Lt
bool isNonspacingMark(char32_t scalar) noexcept;   // Mn

}  // namespace platform::text
