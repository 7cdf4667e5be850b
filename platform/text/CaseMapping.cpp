/*
 * Lower-cases text with ICU's full mapping in the root locale. UTF-8 text that is all ASCII is
 * mapped by hand, and other UTF-8 goes through an ICU UnicodeString. UTF-16 goes through
 * u_strToLower into a guessed buffer, which is resized once if it is too small.
 */
#include "platform/text/CaseMapping.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "platform/base/Precondition.h"
#include "platform/text/Utf8.h"

namespace platform::text {

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            // ASCII keeps its length, so only A to Z change: "ABc1" gives "abc1".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::u16string lowercased(std::u16string_view text) {
    if (text.empty()) return {};
    // Lower-casing can grow a text: when the first guess is too small, the
    // library reports the size it needs.
    std::u16string out(text.size() + 8, u'\0');
    const auto lower = [&](UErrorCode& status) {
        return u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                            static_cast<int32_t>(text.size()), "", &status);
    };
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = lower(status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Ten "İ" (10 units) map to 20 units, so the guess of 18 fails; ICU reports 20, and the
        // retry fills exactly that.
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = lower(status);
    }
    VELMORAND_PRECONDITION(U_SUCCESS(status), "lower-case mapping failed");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace platform::text
