/*
 * Checks the front end's text helpers against fixed inputs: Python-style shortest round-trip
 * formatting of doubles, canonical equivalence with the hash and ordering that go with it,
 * grapheme-cluster counting and offsets, Unicode character classes, and full locale-independent
 * case mapping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "template/front/CanonicalText.h"
#include "template/front/CaseMapping.h"
#include "template/front/Characters.h"
#include "template/front/DoubleFormat.h"

namespace jinja {
namespace {

// Each double prints as the shortest digits that read back to the same value, keeping '.0' on
// integral results. Exponent form, signed and with at least two digits, applies from 1e16 upward
// and below 1e-4. So 0.0001 stays positional, 0.00001 becomes '1e-05', and 9007199254740992 stays
// positional because it is just under 1e16.
TEST(DoubleFormatTest, ShortestRoundTripInPythonStyle) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e20, "1e+20"},
        {1.5e300, "1.5e+300"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e+16"},
        {123456789.125, "123456789.125"},
        {0.1, "0.1"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(formatDouble(value), text);
}

// Canonical comparison and the seeded TextHash treat the composed and decomposed spellings as one
// string. Ordering still goes by code point, so 'B' (0x42) sorts before 'a' (0x61).
TEST(CanonicalTextTest, EquivalenceHashAndOrder) {
    const std::string composed = "caf\xC3\xA9";
    const std::string decomposed = "cafe\xCC\x81";
    EXPECT_TRUE(canonicallyEquivalent(composed, decomposed));
    EXPECT_EQ(TextHash{}(composed, 7), TextHash{}(decomposed, 7));
    EXPECT_FALSE(canonicallyEquivalent("cafe", composed));
    EXPECT_EQ(compareCanonically(composed, decomposed), 0);
    EXPECT_EQ(compareCanonically("B", "a"), -1);
    EXPECT_EQ(compareCanonically("abd", "abc"), 1);
    EXPECT_EQ(canonicalComposition(decomposed), composed);
    // Ill-formed UTF-8 neither crashes nor equals well-formed text.
    EXPECT_FALSE(canonicallyEquivalent("\xFF", "a"));
}

// Counts extended grapheme clusters, not bytes or code points: CR LF is one, a letter plus a
// combining mark is one, and each ill-formed byte counts as its own character.
TEST(CharactersTest, GraphemeClustersAndClasses) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount("a\r\nb"), 3u);
    EXPECT_EQ(characterCount("e\xCC\x81x"), 2u);
    // Flag (two regional indicators) and a family joined by zero-width joiners.
    EXPECT_EQ(characterCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!"), 2u);
    EXPECT_EQ(characterCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"), 1u);
    EXPECT_EQ(characterCount("\xFF\xFE"), 2u);
    // characterStarts lists each cluster's byte offset plus a closing entry equal to the byte
    // length. Here 'a' is at 0, the letter with its two-byte mark starts at 1 and spans three
    // bytes, 'z' is at 4, and the end is 5.
    const auto starts = characterStarts("ae\xCC\x81z");
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 1, 4, 5}));
    EXPECT_TRUE(isWhitespace(0x2028));
    EXPECT_TRUE(isWhitespace(0xA0));
    EXPECT_FALSE(isWhitespace(0x200B));
    EXPECT_TRUE(isNumeric(0xBD));  // ½
    EXPECT_TRUE(isNumeric(0x2163));  // Roman numeral four
    EXPECT_TRUE(isAlphabetic(0x2163));
    EXPECT_TRUE(isAlphabetic(0x4E2D));
    EXPECT_FALSE(isAlphabetic('_'));
}

// Mappings are full, so text can change length. One two-byte character uppercases to 'SS', and a
// two-byte capital lowercases to 'i' plus a two-byte mark. Title case also lowercases the rest of
// each word, so 'wORLD' becomes 'World'.
TEST(CaseMappingTest, FullLocaleIndependentMapping) {
    EXPECT_EQ(toUpperCase("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(toLowerCase("\xC4\xB0"), "i\xCC\x87");  // dotted capital I
    EXPECT_EQ(toUpperCase("hello"), "HELLO");
    EXPECT_EQ(toTitleCase("hello wORLD"), "Hello World");
}

}  // namespace
}  // namespace jinja
