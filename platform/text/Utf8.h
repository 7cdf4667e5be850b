#pragma once

// UTF-8, the encoding of all text in the program: the ASCII test every
// Unicode operation takes as its fast path, scalar-by-scalar decoding, and
// the repair and test of ill-formed bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::text {

// True when every byte is ASCII. ASCII text is its own form under every
// normalisation and needs no Unicode tables; this test runs eight bytes at a
// time because it guards hot paths (keys compared during a render).
inline bool isAscii(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80) return false;
    }
    return true;
}

// Decodes the scalar at `offset`; `length` receives its byte count. A
// maximal ill-formed subpart (the Unicode Standard's recommended
// substitution unit) decodes as U+FFFD with its own length, at least 1, so
// callers always advance.
char32_t decodeScalar(std::string_view text, std::size_t offset, std::size_t& length) noexcept;

// Appends the UTF-8 encoding of a scalar value.
void appendUtf8(std::string& out, char32_t scalar);

// The bytes as well-formed UTF-8: every maximal ill-formed subpart (the
// Unicode Standard's recommended substitution practice) becomes one U+FFFD;
// well-formed text, an encoded U+FFFD included, comes back as it is.
std::string decodeUtf8Lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (decodeUtf8Lossy leaves them as they are).
bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace platform::text
