/*
 * UTF-8 helpers built on the platform text layer and ICU: encoding of one scalar, UTF-16 round
 * trips through icu::UnicodeString, scalar start offsets read from lead bytes, and diacritic
 * folding that decomposes, drops nonspacing marks and recomposes.
 */
#include "Tokenizers/Unicode.h"

#include <unicode/unistr.h>

namespace tokenizers::unicode {

std::string utf8(char32_t scalar) {
    std::string out;
    appendUtf8(out, scalar);
    return out;
}

std::u16string toUtf16(std::string_view text) {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    // The (false, buffer, length) constructor makes a read-only alias of the view, with no copy;
    // toUTF8String appends to `out`.
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

std::vector<std::size_t> scalarBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte starts a scalar unless it is a continuation byte (10xxxxxx); e.g. "é!" (C3 A9 21)
        // gives starts 0 and 2, then 3 is appended.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
    }
    // A text that opens with a continuation byte, or is empty, still gets 0 first, so an empty
    // text yields {0, 0}.
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    bounds.push_back(text.size());
    return bounds;
}

std::string foldingDiacritics(std::string_view text) {
    // ASCII holds no nonspacing marks, so both normalizations are skipped.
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
