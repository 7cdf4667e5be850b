#include "platform/text/Properties.h"

#include <unicode/uchar.h>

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

}  // namespace platform::text
