#include "app/core/TextRules.h"

#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace app {
namespace {

bool isWhitespaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

icu::UnicodeString replaceAll(const icu::UnicodeString& text, const char* pattern, const icu::UnicodeString& with) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), text, 0, status);
    if (U_FAILURE(status)) throw std::logic_error(std::string("bad pattern ") + pattern);
    icu::UnicodeString result = matcher.replaceAll(with, status);
    if (U_FAILURE(status)) throw std::runtime_error("text replacement failed");
    return result;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string cleanTranscription(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    s = replaceAll(s, "<\\|[^|]*\\|>", icu::UnicodeString());
    s.findAndReplace(icu::UnicodeString::fromUTF8("Waiting for speech..."), icu::UnicodeString());
    s = replaceAll(s, "\\s+", icu::UnicodeString(u" "));
    return trimWhitespace(toUtf8(s));
}

bool containsCanonically(std::string_view haystack, std::string_view needle) {
    return platform::text::canonical(haystack).find(platform::text::canonical(needle)) != std::string::npos;
}

std::string graphemePrefix(std::string_view text, std::size_t count, bool* truncated) {
    const std::size_t end = platform::text::characterPrefixLength(text, count);
    if (truncated) *truncated = end < text.size();
    return std::string(text.substr(0, end));
}

}  // namespace app
