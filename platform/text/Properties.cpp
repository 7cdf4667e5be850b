#include "platform/text/Properties.h"

#include <unicode/uchar.h>

#include "platform/text/Utf8.h"

namespace platform::text {

bool isWhiteSpaceBeyondAscii(char32_t scalar) noexcept {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

bool isAlphabeticBeyondAscii(char32_t scalar) noexcept {
    return u_isUAlphabetic(static_cast<UChar32>(scalar));
}

bool isNumericBeyondAscii(char32_t scalar) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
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

std::string_view trimWhiteSpace(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    std::size_t length = 0;
    while (begin < end && isWhiteSpace(decodeScalar(text, begin, length))) begin += length;
    while (end > begin) {
        // A scalar ending at `end` starts at the nearest byte before it that
        // is no continuation byte, at most three bytes back; it is white
        // space only when it decodes from there to exactly `end` (a
        // decoded scalar other than U+FFFD is well-formed).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!isWhiteSpace(decodeScalar(text, start, length)) || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace platform::text
