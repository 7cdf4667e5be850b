#include "platform/text/Characters.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/CaseMapping.h"
#include "platform/text/Properties.h"

namespace platform::text {
namespace {

// Boundaries straight from a fresh break iterator over the whole text: the
// reference that the ASCII and simple-stretch shortcuts must reproduce.
std::vector<std::size_t> referenceBoundaries(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(&ut, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::size_t> bounds;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    utext_close(&ut);
    return bounds;
}

std::u16string utf16(std::string_view text) {
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

TEST(TextCharacters, EveryPathAgreesWithTheBreakIterator) {
    const std::string texts[] = {
        "",
        "plain ascii",
        "a\r\nb\r\r\n\n",                                  // CR LF is one character, lone CR and LF are not
        "cafe\xCC\x81 ok",                                // a combining mark after ASCII joins it
        "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87",     // simple non-ASCII stretches
        "x\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!",  // emoji joined by U+200D
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9",  // regional indicators pair up
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" "a",          // Hangul jamo L V T
        "\xD8\x80\xD9\x85" "a",                           // a prepended mark joins what follows
        "a\xCC\x81\xCC\x82\r\n\xCC\x81",                  // a mark after CR LF stands alone
        "a\xFF" "b\xC3\xE2\x82x\xCC\x81",                 // ill-formed bytes
        "\t\x7F\x01 \x1B[0m",                             // controls
    };
    for (const std::string& text : texts) {
        const std::vector<std::size_t> expected = referenceBoundaries(text);
        EXPECT_EQ(characterBoundaries(text), expected) << testing::PrintToString(text);
        const std::vector<std::uint32_t> compact = compactCharacterBoundaries(text);
        EXPECT_EQ(std::vector<std::size_t>(compact.begin(), compact.end()), expected);
        EXPECT_EQ(characterCount(text), expected.size() - 1) << testing::PrintToString(text);
        if (!text.empty()) {
            EXPECT_EQ(lastCharacterStart(text), expected[expected.size() - 2]);
            EXPECT_EQ(characterLength(text, 0), expected[1]);
        }
        // A prefix of k characters ends where character k starts; asking for
        // more than there are gives the whole text.
        for (std::size_t k = 0; k <= expected.size(); ++k) {
            EXPECT_EQ(characterPrefixLength(text, k), expected[std::min(k, expected.size() - 1)])
                << testing::PrintToString(text) << " k=" << k;
        }
        EXPECT_EQ(characterCount(utf16(text)), expected.size() - 1) << testing::PrintToString(text);
    }
    EXPECT_EQ(lastCharacterStart(""), 0u);
    EXPECT_EQ(characterLength("abc", 3), 0u);
}

TEST(TextCharacters, CharacterLengthLooksPastItsFirstWindow) {
    // One character longer than the first window: a base and 100 marks.
    std::string text = "a";
    for (int i = 0; i < 100; ++i) text += "\xCC\x81";
    text += "b";
    EXPECT_EQ(characterLength(text, 0), text.size() - 1);
    EXPECT_EQ(characterCount(text), 2u);
}

TEST(TextCharacters, Utf16BoundariesCountCodeUnits) {
    EXPECT_EQ(characterBoundaries(std::u16string_view(u"a\r\nb")), (std::vector<std::size_t>{0, 1, 3, 4}));
    // e + U+0301, then U+1F600 as a surrogate pair.
    EXPECT_EQ(characterBoundaries(std::u16string_view(u"e\u0301\U0001F600")),
              (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(characterBoundaries(std::u16string_view(u"")), (std::vector<std::size_t>{0}));
}

TEST(TextCaseMapping, FullMappingInBothEncodings) {
    const struct {
        std::string text;
        std::string lower;
    } cases[] = {
        {"HeLLo", "hello"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
        {"\xC4\xB0", "i\xCC\x87"},                         // grows: U+0130 -> i + U+0307
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
        {"A\xFF", "a\xEF\xBF\xBD"},                        // ill-formed byte -> U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
        EXPECT_EQ(lowercased(std::u16string_view(utf16(c.text))), utf16(c.lower)) << c.text;
    }
    // Growth beyond the first guess of the UTF-16 buffer.
    std::string many;
    std::string manyLower;
    for (int i = 0; i < 40; ++i) {
        many += "\xC4\xB0";
        manyLower += "i\xCC\x87";
    }
    EXPECT_EQ(lowercased(std::u16string_view(utf16(many))), utf16(manyLower));
}

TEST(TextProperties, AsciiShortcutsAgreeWithTheUnicodeTables) {
    for (char32_t c = 0; c < 0x80; ++c) {
        const auto u = static_cast<UChar32>(c);
        EXPECT_EQ(isWhiteSpace(c), static_cast<bool>(u_isUWhiteSpace(u))) << static_cast<unsigned>(c);
        EXPECT_EQ(isAlphabetic(c), static_cast<bool>(u_isUAlphabetic(u))) << static_cast<unsigned>(c);
        EXPECT_EQ(isNumeric(c), u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            << static_cast<unsigned>(c);
    }
    const struct {
        char32_t c;
        bool whiteSpace, alphabetic, numeric, punctuation, nonspacingMark;
    } cases[] = {
        {0x3000, true, false, false, false, false},   // ideographic space
        {0x200B, false, false, false, false, false},  // zero width space is not White_Space
        {0x00E9, false, true, false, false, false},
        {0x0663, false, false, true, false, false},   // Arabic-Indic three
        {0x00BD, false, false, true, false, false},   // one half
        {0x3002, false, false, false, true, false},   // ideographic full stop
        {0x0301, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWhiteSpace(c.c), c.whiteSpace) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isAlphabetic(c.c), c.alphabetic) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isNumeric(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isPunctuation(c.c), c.punctuation) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(isNonspacingMark(c.c), c.nonspacingMark) << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace platform::text
