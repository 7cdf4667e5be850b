#include "platform/text/Characters.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>

#include "platform/base/Precondition.h"
#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

bool ascii(unsigned char byte) { return byte < 0x80; }

// Between two ASCII characters there is always a character boundary, except
// inside a CR LF pair; no grapheme rule looks further back across them.
bool safeBoundary(const unsigned char* p, std::size_t i, std::size_t n) {
    if (i == 0 || i >= n) return true;
    return ascii(p[i - 1]) && ascii(p[i]) && !(p[i - 1] == '\r' && p[i] == '\n');
}

// Creating a break iterator loads its rules: keep one per thread, since an
// iterator must not be shared between threads.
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
// Other (no controls, combining marks, joiners, prepended marks, Hangul jamo
// or regional indicators), and the stretch begins and ends at character
// boundaries, every code point is a character of its own. Appends their
// starts and answers true; otherwise appends nothing.
template <class Offset>
bool appendSimpleStarts(std::string_view text, std::size_t begin, std::size_t end,
                        std::vector<Offset>& starts) {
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
        starts.push_back(static_cast<Offset>(at));
    }
    return true;
}

// Appends the starts of the characters of text[begin, end), which begins and
// ends at character boundaries.
template <class Offset>
void appendUnicodeStarts(std::string_view text, std::size_t begin, std::size_t end,
                         std::vector<Offset>& starts) {
    if (appendSimpleStarts(text, begin, end, starts)) return;
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data() + begin, static_cast<int64_t>(end - begin), &status);
    icu::BreakIterator& it = characterIterator();
    it.setText(&ut, status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "cannot split text into characters");
    for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) {
        if (static_cast<std::size_t>(b) >= end - begin) break;
        starts.push_back(static_cast<Offset>(begin + static_cast<std::size_t>(b)));
    }
    utext_close(&ut);
}

template <class Offset>
std::vector<Offset> boundaries(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::vector<Offset> starts;
    starts.reserve(n + 1);
    if (isAscii(text)) {
        // CR LF is the only character of more than one ASCII byte.
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && p[i] == '\n' && p[i - 1] == '\r') continue;
            starts.push_back(static_cast<Offset>(i));
        }
        starts.push_back(static_cast<Offset>(n));
        return starts;
    }
    std::size_t i = 0;
    while (i < n) {
        if (ascii(p[i]) && safeBoundary(p, i + 1, n)) {
            starts.push_back(static_cast<Offset>(i));
            ++i;
            continue;
        }
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' && safeBoundary(p, i + 2, n)) {
            starts.push_back(static_cast<Offset>(i));
            i += 2;
            continue;
        }
        std::size_t end = i + 1;
        while (!safeBoundary(p, end, n)) ++end;
        appendUnicodeStarts(text, i, end, starts);
        i = end;
    }
    starts.push_back(static_cast<Offset>(n));
    return starts;
}

}  // namespace

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    return boundaries<std::size_t>(text);
}

std::vector<std::uint32_t> compactCharacterBoundaries(std::string_view text) {
    VELMORAND_PRECONDITION(text.size() < std::numeric_limits<std::uint32_t>::max(),
                           "text too large to index by character");
    return boundaries<std::uint32_t>(text);
}

std::vector<std::size_t> characterBoundaries(std::u16string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    bool asciiOnly = true;
    for (const char16_t unit : text) asciiOnly = asciiOnly && unit < 0x80;
    if (asciiOnly) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] == u'\n' && text[i - 1] == u'\r') continue;
            starts.push_back(i);
        }
        starts.push_back(text.size());
        return starts;
    }
    const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
    icu::BreakIterator& it = characterIterator();
    it.setText(alias);
    for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) {
        starts.push_back(static_cast<std::size_t>(b));
    }
    return starts;
}

std::size_t characterCount(std::string_view text) {
    if (isAscii(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) count -= text[i - 1] == '\r' && text[i] == '\n';
        return count;
    }
    return compactCharacterBoundaries(text).size() - 1;
}

std::size_t characterCount(std::u16string_view text) { return characterBoundaries(text).size() - 1; }

std::size_t characterLength(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return 0;
    // Characters rarely span more than a few code points; look at a bounded
    // window, widened when the character reaches its end.
    // The window never ends inside a UTF-8 sequence: a cut sequence would be
    // ill-formed and end the character early.
    std::size_t window = 64;
    for (;;) {
        std::string_view part = text.substr(offset, window);
        if (offset + part.size() == text.size()) return characterBoundaries(part)[1];
        std::size_t end = part.size();
        while (end > 1 && (static_cast<unsigned char>(text[offset + end]) & 0xC0) == 0x80) --end;
        part = part.substr(0, end);
        const std::vector<std::size_t> bounds = characterBoundaries(part);
        if (bounds.size() > 2) return bounds[1];
        window *= 4;
    }
}

std::size_t characterPrefixLength(std::string_view text, std::size_t count) {
    // Each step starts on a character boundary, so looking at what follows
    // it alone decides where the character ends.
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        offset += characterLength(text, offset);
    }
    return offset;
}

std::size_t lastCharacterStart(std::string_view text) {
    if (text.empty()) return 0;
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    return bounds[bounds.size() - 2];
}

}  // namespace platform::text
