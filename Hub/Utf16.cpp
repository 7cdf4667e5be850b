/*
 * Converts text between UTF-8 and UTF-16 through ICU, putting U+FFFD in place of ill-formed input.
 * Each function sizes its output for the worst case, lets ICU fill it, then trims it to the length
 * ICU reports.
 */
#include "Hub/Utf16.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>

#include "platform/base/Precondition.h"

namespace hub {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

}  // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
    // ICU takes int32_t lengths, so longer input cannot be passed to it.
    VELMORAND_PRECONDITION(utf8.size() <= static_cast<std::size_t>(INT32_MAX),
                           "text too long for UTF-16 conversion");
    // UTF-16 never needs more code units than UTF-8 needs bytes.
    std::u16string out(utf8.size(), u'\0');
    // Empty input returns the empty buffer without calling ICU.
    if (utf8.empty()) return out;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), kReplacementCharacter, nullptr,
                         &status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "UTF-8 to UTF-16 conversion failed");
    // For example, "é" is two bytes, so the buffer has two units, and ICU reports a length of 1.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    // The limit is divided by three so that the output buffer of size*3 bytes still fits an
    // int32_t length.
    VELMORAND_PRECONDITION(utf16.size() <= static_cast<std::size_t>(INT32_MAX / 3),
                           "text too long for UTF-8 conversion");
    // Every code unit needs at most three bytes (a surrogate pair needs four
    // for two units).
    std::string out(utf16.size() * 3, '\0');
    if (utf16.empty()) return out;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), kReplacementCharacter, nullptr,
                       &status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "UTF-16 to UTF-8 conversion failed");
    // For example, u"é" is one unit, so the buffer has three bytes, trimmed to two.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace hub
