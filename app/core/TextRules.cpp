#include "app/core/TextRules.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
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
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("no NFC normaliser");
    auto h = nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(haystack.data(), static_cast<std::int32_t>(haystack.size()))), status);
    auto n = nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<std::int32_t>(needle.size()))), status);
    if (U_FAILURE(status)) return false;
    return h.indexOf(n) >= 0;
}

std::string graphemePrefix(std::string_view text, std::size_t count, bool* truncated) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("no character break iterator");
    it->setText(s);
    std::int32_t end = it->first();
    std::size_t taken = 0;
    while (taken < count) {
        std::int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
        ++taken;
    }
    bool cut = end < s.length();
    if (truncated) *truncated = cut;
    return toUtf8(s.tempSubString(0, end));
}

}  // namespace app
