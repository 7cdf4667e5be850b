/*
 * Tests the Unicode helpers: grapheme-cluster counting and boundaries, the normalization forms,
 * lowercasing, diacritic folding, and character-property checks, with the white-space check
 * compared against ICU.
 */
#include "Tokenizers/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tokenizers::unicode {
namespace {

TEST(Characters, CountsGraphemeClusters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    // The base letter and combining accent form one cluster.
    EXPECT_EQ(characterCount("e\xCC\x81"), 1u);                 // e + combining acute
    // CR LF counts as one cluster.
    EXPECT_EQ(characterCount("\r\n"), 1u);
    EXPECT_EQ(characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
    EXPECT_EQ(characterCount("\xE4\xB8\xAD\xE5\x9B\xBD"), 2u);  // two ideographs
    // Boundaries are byte offsets, including 0 and the end. The decomposed "é" spans bytes 1 to 4.
    EXPECT_EQ(characterBoundaries("ae\xCC\x81z"), (std::vector<std::size_t>{0, 1, 4, 5}));
    // The result is the byte length of the cluster at the offset: 3 for "e" plus the accent.
    EXPECT_EQ(characterLength("e\xCC\x81x", 0), 3u);
    // At the end of the text there is no cluster, so the result is 0.
    EXPECT_EQ(characterLength("abc", 3), 0u);
}

TEST(Normalization, FormsAndCase) {
    EXPECT_EQ(normalize("e\xCC\x81", NormalizationForm::nfc), "\xC3\xA9");
    EXPECT_EQ(normalize("\xC3\xA9", NormalizationForm::nfd), "e\xCC\x81");
    EXPECT_EQ(normalize("\xEF\xAC\x81", NormalizationForm::nfkc), "fi");         // ligature
    EXPECT_EQ(normalize("\xEF\xBD\xB6", NormalizationForm::nfkc), "\xE3\x82\xAB");  // half-width ka
    EXPECT_EQ(canonical("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(lowercased("HeLLo \xC3\x89"), "hello \xC3\xA9");
    // Full case mapping turns one code point into two.
    EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");  // full mapping: İ -> i + dot above
    EXPECT_EQ(foldingDiacritics("H\xC3\xA9llo"), "Hello");
    // Folding removes the accent from both the precomposed and the decomposed form.
    EXPECT_EQ(foldingDiacritics("e\xCC\x81"), "e");
}

TEST(Properties, WhiteSpacePunctuationCapitals) {
    EXPECT_TRUE(isWhiteSpace(U' '));
    EXPECT_TRUE(isWhiteSpace(U'\n'));
    EXPECT_TRUE(isWhiteSpace(0x3000));
    // Zero width space is not white space, while ideographic space (0x3000) is.
    EXPECT_FALSE(isWhiteSpace(0x200B));
    // ASCII is answered without ICU; it must agree with ICU's property.
    for (char32_t c = 0; c < 0x100; ++c) {
        // Checks all 256 code points below 0x100 against ICU's White_Space property.
        EXPECT_EQ(isWhiteSpace(c), static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)))
            << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(isSpaceSeparator(0xA0));
    // Tab is white space but not a space separator, whereas the no-break space is.
    EXPECT_FALSE(isSpaceSeparator(U'\t'));
    EXPECT_TRUE(isPunctuation(U','));
    EXPECT_TRUE(isPunctuation(0x3002));
    // "$" is a currency symbol, not punctuation.
    EXPECT_FALSE(isPunctuation(U'$'));
    EXPECT_TRUE(isUppercaseLetter(U'A'));
    // Titlecase letters such as U+01C5 count as uppercase.
    EXPECT_TRUE(isUppercaseLetter(0x01C5));  // titlecase
    EXPECT_FALSE(isUppercaseLetter(U'a'));
}

}  // namespace
}  // namespace tokenizers::unicode
