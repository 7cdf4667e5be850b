#pragma once

// Conversions between the UTF-8 text used throughout the program and the
// UTF-16 code units that key strings are made of.

#include <string>
#include <string_view>

namespace hub {

// UTF-8 to UTF-16. Ill-formed UTF-8 sequences become U+FFFD; everything
// else, U+FEFF and unassigned code points included, is kept as written.
std::u16string utf16FromUtf8(std::string_view utf8);

// UTF-16 to UTF-8. A lone surrogate code unit becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view utf16);

// Appends the UTF-16 encoding of one scalar value (at most U+10FFFF).
inline void appendCodePoint(std::u16string& out, char32_t scalar) {
    if (scalar < 0x10000) {
        out.push_back(static_cast<char16_t>(scalar));
    } else {
        scalar -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (scalar >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (scalar & 0x3FF)));
    }
}

}  // namespace hub
