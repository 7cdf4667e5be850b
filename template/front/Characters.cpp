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

// When every code point of text[begin, end) is of the grapheme break class
// Other (no combining marks, joiners, prepended marks, Hangul jamo or
// regional indicators), and the stretch begins and ends at character
// boundaries, every code point is a character of its own. Appends their
// starts and answers true; otherwise appends nothing.
bool appendSimpleStarts(std::string_view text, std::size_t begin, std::size_t end,
                        std::vector<std::uint32_t>& starts) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t mark = starts.size();
    auto i = static_cast<int32_t>(begin);
    while (static_cast<std::size_t>(i) < end) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, static_cast<int32_t>(end), c);
        const bool simple = c >= 0 && (c < 0x80 ? c >= 0x20 && c != 0x7F
                                                : u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) ==
                                                      U_GCB_OTHER);
        if (!simple) {
            starts.resize(mark);
            return false;
        }
        starts.push_back(static_cast<std::uint32_t>(at));
    }
    return true;
}

// Appends the starts of the characters of text[begin, end), which begins and
// ends at character boundaries.
void appendUnicodeStarts(std::string_view text, std::size_t begin, std::size_t end,
                         std::vector<std::uint32_t>& starts) {
    if (appendSimpleStarts(text, begin, end, starts)) return;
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

bool isWhitespaceBeyondAscii(char32_t c) noexcept {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isNumericBeyondAscii(char32_t c) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAlphabeticBeyondAscii(char32_t c) noexcept {
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

}  // namespace jinja

#include "template/front/CanonicalText.h"

namespace jinja {

bool containsCharacters(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    const std::string h = canonicalComposition(haystack);
    const std::string n = canonicalComposition(needle);
    const std::vector<std::uint32_t> starts = characterStarts(h);
    // A match must begin and end on character boundaries of the haystack.
    std::vector<bool> boundary(h.size() + 1, false);
    for (std::uint32_t s : starts) boundary[s] = true;
    for (std::size_t at = h.find(n); at != std::string::npos; at = h.find(n, at + 1)) {
        if (boundary[at] && boundary[at + n.size()]) return true;
    }
    return false;
}

}  // namespace jinja
