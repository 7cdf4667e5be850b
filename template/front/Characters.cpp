#include "template/front/Characters.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/base/Precondition.h"

namespace jinja {
namespace {

bool ascii(unsigned char byte) { return byte < 0x80; }

// Between two ASCII characters there is always a character boundary, except
// inside a CR LF pair; no grapheme rule looks further back across them.
bool safeBoundary(const unsigned char* p, std::size_t i, std::size_t n) {
    if (i == 0 || i >= n) return true;
    return ascii(p[i - 1]) && ascii(p[i]) && !(p[i - 1] == '\r' && p[i] == '\n');
}

icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        VELMORAND_PRECONDITION(U_SUCCESS(status) && it != nullptr,
                               "the Unicode library has no character break iterator");
        return it;
    }();
    return *iterator;
}

// Appends the starts of the characters of text[begin, end), which begins and
// ends at character boundaries.
void appendUnicodeStarts(std::string_view text, std::size_t begin, std::size_t end,
                         std::vector<std::uint32_t>& starts) {
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data() + begin, static_cast<int64_t>(end - begin), &status);
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    if (U_FAILURE(status)) {
        // Without the library every byte would be its own character; never
        // expected, but keep the result well-formed.
        for (std::size_t i = begin; i < end; ++i) starts.push_back(static_cast<std::uint32_t>(i));
    } else {
        for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) {
            if (static_cast<std::size_t>(b) >= end - begin) break;
            starts.push_back(static_cast<std::uint32_t>(begin + static_cast<std::size_t>(b)));
        }
    }
    utext_close(&ut);
}

}  // namespace

std::vector<std::uint32_t> characterStarts(std::string_view text) {
    VELMORAND_PRECONDITION(text.size() < 0xffffffffu, "text too large to index by character");
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::vector<std::uint32_t> starts;
    starts.reserve(n + 1);
    std::size_t i = 0;
    while (i < n) {
        if (ascii(p[i]) && safeBoundary(p, i + 1, n)) {
            starts.push_back(static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' && safeBoundary(p, i + 2, n)) {
            starts.push_back(static_cast<std::uint32_t>(i));
            i += 2;
            continue;
        }
        std::size_t end = i + 1;
        while (!safeBoundary(p, end, n)) ++end;
        appendUnicodeStarts(text, i, end, starts);
        i = end;
    }
    starts.push_back(static_cast<std::uint32_t>(n));
    return starts;
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    return characterStarts(text).size() - 1;
}

char32_t firstCodePoint(std::string_view text) noexcept {
    if (text.empty()) return 0xFFFD;
    int32_t i = 0;
    UChar32 c;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    U8_NEXT(p, i, static_cast<int32_t>(text.size() > 4 ? 4 : text.size()), c);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool isWhitespace(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isNumeric(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAlphabetic(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

}  // namespace jinja
