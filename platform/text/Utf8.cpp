/*
 * Decodes, encodes, repairs and validates UTF-8 using the Unicode Standard's well-formedness
 * ranges. leadInfo maps a lead byte to its sequence length and the allowed range of its second
 * byte. decodeScalar uses that table, and decodeUtf8Lossy uses it through decodeScalar.
 * isValidUtf8 applies the same ranges inline.
 */
#include "platform/text/Utf8.h"

namespace platform::text {

namespace {

// Valid second-byte range of a UTF-8 lead byte (Unicode Table 3-7); the lead
// bytes C0, C1 and F5..FF and every continuation byte have none.
struct LeadInfo {
    // Total bytes of the sequence: 1 for ASCII, 2 to 4 for a valid lead, and 0 for a byte that
    // cannot start one.
    int length;
    // These bounds apply to the second byte only; the third and fourth bytes are always in 80..BF.
    unsigned char low;
    unsigned char high;
};

LeadInfo leadInfo(unsigned char lead) noexcept {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

char32_t decodeScalar(std::string_view text, std::size_t offset, std::size_t& length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The offset must lie inside the text; only the bytes after the lead are bounds-checked.
    const unsigned char lead = byte(offset);
    const LeadInfo info = leadInfo(lead);
    if (info.length == 1) {
        length = 1;
        return lead;
    }
    if (info.length == 0) {
        length = 1;
        return 0xFFFD;
    }
    // Keeps the lead's payload bits: the mask is 0x1F for a two-byte lead, 0x0F for three bytes
    // and 0x07 for four. For C3 A9 this gives 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
    char32_t scalar = lead & (0xFF >> (info.length + 1));
    std::size_t i = offset + 1;
    for (int k = 1; k < info.length; ++k, ++i) {
        const unsigned char low = k == 1 ? info.low : 0x80;
        const unsigned char high = k == 1 ? info.high : 0xBF;
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            // The length is the number of bytes accepted so far, so it is at least 1. For E2 82
            // followed by "A", the second check fails and E2 82 becomes one U+FFFD of length 2.
            length = i - offset;
            return 0xFFFD;
        }
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    length = static_cast<std::size_t>(info.length);
    return scalar;
}

// Chooses 1 to 4 bytes by the scalar's magnitude, putting the top bits in the lead byte and six
// bits in each continuation byte.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Copy runs of ASCII without decoding them.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        std::size_t length = 0;
        const char32_t scalar = decodeScalar(bytes, i, length);
        // A well-formed EF BF BD also decodes as U+FFFD with length 3, so it is copied unchanged.
        // Every other U+FFFD marks an ill-formed subpart and becomes the three-byte replacement. A
        // single bad byte thus grows to three, so the output can outgrow the reserved size.
        if (scalar == 0xFFFD && !(length == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        unsigned char low = 0x80, high = 0xBF;
        std::size_t trail = 0;
        if (*p >= 0xC2 && *p <= 0xDF) {
            trail = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            trail = 2;
            if (*p == 0xE0) low = 0xA0;   // no overlong forms
            if (*p == 0xED) high = 0x9F;  // no surrogates
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            trail = 3;
            if (*p == 0xF0) low = 0x90;
            if (*p == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        // All trail bytes must lie before the end. With a three-byte lead and only one byte after
        // it, end - p is 2 and the text is rejected.
        if (static_cast<std::size_t>(end - p) <= trail) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k <= trail; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += trail + 1;
    }
    return true;
}

}  // namespace platform::text
