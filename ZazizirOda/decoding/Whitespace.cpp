/*
 * Decides whether the ends of a UTF-8 string view are white space and trims them. decodeAt reads
 * one code point forwards and lastStart finds where the last one begins by walking back over
 * continuation bytes. An ill-formed sequence gets length 0, so it never counts as white space and
 * trimming stops there. trimmingWhitespace removes whole code points from the front, then from the
 * back, until neither end is white space.
 */
#include "ZazizirOda/decoding/Whitespace.h"

#include <cstddef>

namespace zaziziroda {
namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t length;  // 0: not a well-formed sequence
};

// The code point that starts at `i`.
Decoded decodeAt(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    // The lead byte gives the length, and the mask keeps its payload bits. For example, bytes C2
    // A0 give length 2, then 0xC2 & 0x1F = 0x02, and (0x02 << 6) | 0x20 = U+00A0.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return {0, 0};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    return {value, length};
}

// The start of the code point that ends at `end` (exclusive).
std::size_t lastStart(std::string_view text, std::size_t end) noexcept {
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool isWhitespace(char32_t c) noexcept {
    return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool beginsWithWhitespace(std::string_view text) noexcept {
    if (text.empty()) return false;
    const Decoded first = decodeAt(text, 0);
    return first.length != 0 && isWhitespace(first.codePoint);
}

bool endsWithWhitespace(std::string_view text) noexcept {
    if (text.empty()) return false;
    const std::size_t start = lastStart(text, text.size());
    const Decoded last = decodeAt(text, start);
    // The decoded length must reach exactly the end of the text, so a stray continuation byte at
    // the end is not white space.
    return last.length == text.size() - start && isWhitespace(last.codePoint);
}

std::string_view trimmingWhitespace(std::string_view text) noexcept {
    while (beginsWithWhitespace(text)) text.remove_prefix(decodeAt(text, 0).length);
    while (endsWithWhitespace(text)) text.remove_suffix(text.size() - lastStart(text, text.size()));
    return text;
}

}  // namespace zaziziroda
