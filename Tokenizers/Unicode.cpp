#include "Tokenizers/Unicode.h"

#include <unicode/unistr.h>

namespace tokenizers::unicode {

std::string utf8(char32_t scalar) {
    std::string out;
    appendUtf8(out, scalar);
    return out;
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
        if (scalar == 0xFFFD && !(length == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::u16string toUtf16(std::string_view text) {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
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
        if (static_cast<std::size_t>(end - p) <= trail) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k <= trail; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += trail + 1;
    }
    return true;
}

std::vector<std::size_t> scalarBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
    }
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    bounds.push_back(text.size());
    return bounds;
}

std::string foldingDiacritics(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    const std::string decomposed = normalize(text, NormalizationForm::nfd);
    std::string kept;
    kept.reserve(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size();) {
        std::size_t length = 0;
        const char32_t scalar = decodeScalar(decomposed, i, length);
        if (!isNonspacingMark(scalar)) kept.append(decomposed, i, length);
        i += length;
    }
    return normalize(kept, NormalizationForm::nfc);
}

}  // namespace tokenizers::unicode
