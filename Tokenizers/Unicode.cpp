#include "Tokenizers/Unicode.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "platform/base/Precondition.h"

namespace tokenizers::unicode {

namespace {

// Valid second-byte range of a UTF-8 lead byte (Unicode Table 3-7); the lead
// bytes C0, C1 and F5..FF and every continuation byte have none.
struct LeadInfo {
    int length;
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

// Decodes one scalar or one maximal ill-formed subpart at `offset`.
// Returns U+FFFD for an ill-formed subpart; `length` >= 1 always.
char32_t decodeOne(std::string_view text, std::size_t offset, std::size_t& length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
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
    char32_t scalar = lead & (0xFF >> (info.length + 1));
    std::size_t i = offset + 1;
    for (int k = 1; k < info.length; ++k, ++i) {
        const unsigned char low = k == 1 ? info.low : 0x80;
        const unsigned char high = k == 1 ? info.high : 0xBF;
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            length = i - offset;
            return 0xFFFD;
        }
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    length = static_cast<std::size_t>(info.length);
    return scalar;
}

const icu::Normalizer2& normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* result = nullptr;
    switch (form) {
        case NormalizationForm::nfc: result = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::nfd: result = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::nfkc: result = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::nfkd: result = icu::Normalizer2::getNFKDInstance(status); break;
    }
    VELMORAND_PRECONDITION(U_SUCCESS(status) && result != nullptr, "ICU normalization data is missing");
    return *result;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// One character break iterator per thread: ICU iterators are not thread-safe
// and expensive to create.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        VELMORAND_PRECONDITION(U_SUCCESS(status) && made, "ICU break iterator data is missing");
        return made;
    }();
    return *iterator;
}

}  // namespace

char32_t decodeScalar(std::string_view text, std::size_t offset, std::size_t& length) noexcept {
    return decodeOne(text, offset, length);
}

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
        const char32_t scalar = decodeOne(bytes, i, length);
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
    const icu::UnicodeString u = fromUtf8(text);
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string fromUtf16(std::u16string_view text) {
    return toUtf8(icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())));
}

bool isAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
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

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    bounds.push_back(0);
    if (text.empty()) return bounds;
    if (isAscii(text)) {
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (i < text.size() && text[i - 1] == '\r' && text[i] == '\n') continue;
            bounds.push_back(i);
        }
        return bounds;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "cannot open UTF-8 text for ICU");
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(utext, status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "cannot segment text into characters");
    for (int32_t b = iterator.next(); b != icu::BreakIterator::DONE; b = iterator.next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    // Detach the iterator from the UText before closing it.
    iterator.setText(icu::UnicodeString());
    utext_close(utext);
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

std::size_t characterCount(std::string_view text) {
    return characterBoundaries(text).size() - 1;
}

std::size_t characterLength(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return 0;
    // Characters rarely span more than a few scalars; look at a bounded
    // window, widened when the character reaches its end.
    std::size_t window = 64;
    for (;;) {
        const std::string_view part = text.substr(offset, window);
        const std::vector<std::size_t> bounds = characterBoundaries(part);
        if (bounds.size() > 2 || offset + part.size() == text.size()) return bounds[1];
        window *= 4;
    }
}

std::string normalize(std::string_view text, NormalizationForm form) {
    const icu::Normalizer2& n = normalizer(form);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    n.normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                    status);
    if (U_FAILURE(status)) {
        // Ill-formed input: go through UTF-16, which has replaced it.
        return toUtf8(n.normalize(fromUtf8(text), status = U_ZERO_ERROR));
    }
    return out;
}

bool isNormalized(std::string_view text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const bool result = normalizer(form).isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && result;
}

std::string canonical(std::string_view text) {
    if (isAscii(text) || isNormalized(text, NormalizationForm::nfc)) return std::string(text);
    return normalize(text, NormalizationForm::nfc);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string foldingDiacritics(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    const std::string decomposed = normalize(text, NormalizationForm::nfd);
    std::string kept;
    kept.reserve(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size();) {
        std::size_t length = 0;
        const char32_t scalar = decodeOne(decomposed, i, length);
        if (!isNonspacingMark(scalar)) kept.append(decomposed, i, length);
        i += length;
    }
    return normalize(kept, NormalizationForm::nfc);
}

bool isWhiteSpace(char32_t scalar) noexcept {
    // The ASCII members of White_Space are tab to carriage return and the
    // space; asking ICU for every ASCII byte of a text is costly.
    if (scalar < 0x80) return scalar == U' ' || (scalar >= U'\t' && scalar <= U'\r');
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isSpaceSeparator(char32_t scalar) noexcept {
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isPunctuation(char32_t scalar) noexcept {
    return u_ispunct(static_cast<UChar32>(scalar));
}

bool isUppercaseLetter(char32_t scalar) noexcept {
    const int8_t type = u_charType(static_cast<UChar32>(scalar));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}

bool isNonspacingMark(char32_t scalar) noexcept {
    return u_charType(static_cast<UChar32>(scalar)) == U_NON_SPACING_MARK;
}

}  // namespace tokenizers::unicode
