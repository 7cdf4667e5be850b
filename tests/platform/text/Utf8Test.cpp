#include "platform/text/Utf8.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <random>
#include <string>

#include "platform/text/Properties.h"

namespace platform::text {
namespace {

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3", r},                                  // truncated two-byte sequence
        {"\xE2\x82", r},                              // truncated three-byte sequence: one subpart
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},                          // truncated four-byte sequence
        {"\x80\x80", r + r},                          // lone continuation bytes: one each
        {"\xC0\xAF", r + r},                          // C0 is never a lead byte
        {"\xED\xA0\x80", r + r + r},                  // surrogate: ED A0 is not a valid start
        {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
        {"\xE0\x80\x80", r + r + r},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // emoji stays
        {"a\xFF" "b", "a" + r + "b"},
        {r, r},                                       // an encoded U+FFFD stays one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.expected) << testing::PrintToString(c.bytes);
    }
}

// Random bytes, weighted towards lead and continuation bytes, against the
// conversion to UTF-16 and back (the reference for the substitution).
TEST(Utf8Lossy, MatchesTheReferenceConversionOnRandomBytes) {
    std::mt19937 random(7);
    const unsigned char interesting[] = {'a', ' ', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                         0xE3, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xBD};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) {
            bytes.push_back(static_cast<char>(random() % 4 == 0 ? random() % 256
                                                                : interesting[random() % std::size(interesting)]));
        }
        std::string reference;
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
            .toUTF8String(reference);
        ASSERT_EQ(decodeUtf8Lossy(bytes), reference) << testing::PrintToString(bytes);
        ASSERT_EQ(isValidUtf8(bytes), bytes == reference) << testing::PrintToString(bytes);
    }
}

TEST(Properties, TrimWhiteSpaceStopsAtTheFirstOtherCharacterOrIllFormedByte) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\u3000\u00A0a b\u2028\u0085", "a b"},  // ideographic space, no-break space, line separator, next line
        {"\u200Ba\uFEFF", "\u200Ba\uFEFF"},     // zero-width space and no-break zero width are not white space
        {"\x80 a \x80", "\x80 a \x80"},           // lone continuation bytes stop trimming
        {" \xE3\x80 ", "\xE3\x80"},               // a truncated U+3000 is no white space
        {"\x80\xE3\x80\x80", "\x80"},             // a whole U+3000 after a stray byte is
        {"a\xE3\x80\x80\x80", "a\xE3\x80\x80\x80"},  // U+3000 followed by a stray byte ends in the stray byte
        {"\xC2\xA0\xC2", "\xC2"},
        {" \xEF\xBF\xBD ", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace platform::text
