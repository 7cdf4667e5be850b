#include "ZazizirOda/core/TextExtensions.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ZazizirOda/core/Constants.h"

namespace zaziziroda {

namespace {

// Byte offset where the last grapheme cluster of `text` begins.
std::size_t lastGraphemeStart(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        // Without break rules, fall back to the last code point.
        std::size_t start = text.size();
        while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
        return start > 0 ? start - 1 : 0;
    }
    breaks->setText(unicode);
    int32_t last = breaks->last();
    int32_t previous = breaks->previous();
    (void)last;
    std::string head;
    unicode.tempSubString(0, previous).toUTF8String(head);
    return head.size();
}

}  // namespace

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
    std::string result(text);
    for (int i = 0; i < upto && !result.empty(); ++i) {
        std::size_t start = lastGraphemeStart(result);
        if (std::string_view(result).substr(start) != character) break;
        result.erase(start);
    }
    return result;
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
    // The special-token characters are all ASCII, so bytes can be tested directly.
    const auto& special = Constants::specialTokenCharacters();
    auto isSpecial = [&](char c) { return special.contains(static_cast<char32_t>(static_cast<unsigned char>(c))); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpecial(text[begin])) ++begin;
    while (end > begin && isSpecial(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string normalized(std::string_view text) {
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    lower.toLower(icu::Locale::getRoot());

    // Hyphens become blanks; every other punctuation character is removed.
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lower.length();) {
        UChar32 c = lower.char32At(i);
        i += U16_LENGTH(c);
        if (c == U'-') {
            kept.append(static_cast<UChar32>(U' '));
        } else if (!u_ispunct(c)) {
            kept.append(c);
        }
    }

    // Runs of blanks collapse to one blank.
    icu::UnicodeString collapsed;
    bool previousBlank = false;
    for (int32_t i = 0; i < kept.length(); ++i) {
        char16_t c = kept.charAt(i);
        if (c == u' ' && previousBlank) continue;
        previousBlank = c == u' ';
        collapsed.append(c);
    }

    // Trim white space and line breaks at both ends.
    int32_t begin = 0;
    int32_t end = collapsed.length();
    while (begin < end && u_isUWhiteSpace(collapsed.char32At(begin))) begin += U16_LENGTH(collapsed.char32At(begin));
    while (end > begin) {
        int32_t previous = collapsed.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(collapsed.char32At(previous))) break;
        end = previous;
    }
    std::string result;
    collapsed.tempSubStringBetween(begin, end).toUTF8String(result);
    return result;
}

float rounded(float value, int places) {
    float scale = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * scale) / scale;
}

std::string resolveAbsolutePath(std::string_view path) {
    std::string expanded(path);
    if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') expanded = std::string(home) + expanded.substr(1);
    }
    if (!expanded.empty() && expanded[0] == '/') return expanded;
    std::filesystem::path current = std::filesystem::current_path();
    return (current / expanded).string();
}

}  // namespace zaziziroda
