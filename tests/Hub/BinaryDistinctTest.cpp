/*
 * Checks BinaryDistinctString, which stores UTF-16 code units and compares, hashes and orders by
 * those units, so canonically equivalent spellings stay distinct keys. Counting, splitting into
 * BinaryDistinctCharacter and slicing work on characters as the tests show them: a combining
 * sequence, CR LF or a regional-indicator pair each count as one. The tests also cover U+FFFD
 * replacement of ill-formed input, prefix tests by code unit, full lowercase mapping,
 * replacingOccurrences matching canonical equivalents only at character boundaries, and
 * bounds-checked index arithmetic that aborts. They finish with merge and merging of maps under a
 * conflict strategy.
 */
#include "Hub/BinaryDistinct.h"
#include "Hub/BinaryDistinctMap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace hub {
namespace {

// The two constants are one code unit versus a base letter plus a combining mark: canonically
// equivalent, but different in code units, and the tests below share them.
const BinaryDistinctString kPrecomposed(std::u16string(u"\u00E9"));
const BinaryDistinctString kCombining(std::u16string(u"e\u0301"));

TEST(BinaryDistinctStringTest, CanonicallyEquivalentSpellingsStayDistinctKeys) {
    EXPECT_NE(kPrecomposed, kCombining);
    // The hash follows the code units, not the canonical form.
    EXPECT_NE(kPrecomposed.hash(), kCombining.hash());
    BinaryDistinctMap<int> map{{kPrecomposed, 1}, {kCombining, 2}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(kPrecomposed), 1);
    EXPECT_EQ(map.at(kCombining), 2);
    // The text of each is kept exactly.
    EXPECT_EQ(kPrecomposed.string(), "\xC3\xA9");
    EXPECT_EQ(kCombining.string(), "e\xCC\x81");
    // Building from UTF-8 decodes into UTF-16 without normalising.
    EXPECT_EQ(BinaryDistinctString("e\xCC\x81").value(), u"e\u0301");
}

TEST(BinaryDistinctStringTest, CountsCharactersNotCodeUnits) {
    // One character but two code units: count() groups the combining mark with its base letter.
    EXPECT_EQ(kCombining.count(), 1u);
    EXPECT_EQ(kCombining.value().size(), 2u);
    const auto characters = kCombining.characters();
    ASSERT_EQ(characters.size(), 1u);
    EXPECT_EQ(characters[0].bytes(), u"e\u0301");
    EXPECT_EQ(BinaryDistinctString("").count(), 0u);
    // CR LF counts as one character, so "a", CR LF, "b" gives 3.
    EXPECT_EQ(BinaryDistinctString("a\r\nb").count(), 3u);
    // A flag (two regional indicators, four code units) is one character.
    EXPECT_EQ(BinaryDistinctString("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4").count(), 1u);
    // Joining the characters back gives the original string.
    EXPECT_EQ(BinaryDistinctString(std::span<const BinaryDistinctCharacter>(characters)),
              kCombining);
}

TEST(BinaryDistinctStringTest, KeepsByteOrderMarkAndReplacesIllFormedUtf8) {
    // A leading byte order mark is kept as U+FEFF rather than stripped.
    EXPECT_EQ(BinaryDistinctString("\xEF\xBB\xBF" "abc").value(), u"\uFEFFabc");
    // The single invalid byte becomes exactly one U+FFFD between the valid letters.
    EXPECT_EQ(BinaryDistinctString("a\xFF" "b").value(), u"a\uFFFDb");
    // A lone surrogate unit comes back out as U+FFFD.
    EXPECT_EQ(BinaryDistinctString(std::u16string(1, char16_t(0xD800))).string(), "\xEF\xBF\xBD");
}

TEST(BinaryDistinctStringTest, OrdersByUnsignedCodeUnits) {
    const BinaryDistinctString empty("");
    EXPECT_LT(empty, BinaryDistinctString("a"));
    EXPECT_LT(BinaryDistinctString("abc"), BinaryDistinctString("abd"));
    EXPECT_LT(BinaryDistinctString("abc"), BinaryDistinctString("abcd"));
    EXPECT_FALSE(BinaryDistinctString("abc") < BinaryDistinctString("abc"));
    // U+10000 is the surrogate pair D800 DC00, which orders before FFFF.
    EXPECT_GT(BinaryDistinctString("\xEF\xBF\xBF"), BinaryDistinctString("\xF0\x90\x80\x80"));
    EXPECT_EQ(BinaryDistinctString("ab") + BinaryDistinctString("c"), BinaryDistinctString("abc"));
}

TEST(BinaryDistinctStringTest, PrefixAndSuffix) {
    const BinaryDistinctString abc("abc");
    EXPECT_TRUE(abc.hasPrefix(""));
    EXPECT_TRUE(abc.hasSuffix(""));
    EXPECT_TRUE(abc.hasPrefix(abc));
    EXPECT_TRUE(abc.hasSuffix(abc));
    EXPECT_TRUE(abc.hasPrefix("ab"));
    EXPECT_TRUE(abc.hasSuffix("bc"));
    EXPECT_FALSE(abc.hasPrefix("abcd"));
    EXPECT_FALSE(abc.hasSuffix("zabc"));
    EXPECT_FALSE(abc.hasPrefix("b"));
    // Code units, not characters: e + U+0301 starts with "e".
    EXPECT_TRUE(kCombining.hasPrefix("e"));
}

TEST(BinaryDistinctStringTest, LowercasesWithFullMapping) {
    EXPECT_EQ(BinaryDistinctString("HeLLo").lowercased(), BinaryDistinctString("hello"));
    // U+0130 lower-cases to i + U+0307 (two units from one).
    EXPECT_EQ(BinaryDistinctString("\xC4\xB0").lowercased().value(), u"i\u0307");
}

TEST(BinaryDistinctStringTest, ReplacingOccurrencesMatchesCanonicalEquivalents) {
    const BinaryDistinctString text = BinaryDistinctString("caf") + kCombining +
                                      BinaryDistinctString(" and caf") + kPrecomposed;
    // The target is spelled with kPrecomposed, yet it matches both spellings in text, because
    // matching uses canonical equivalence.
    const BinaryDistinctString replaced =
        text.replacingOccurrences(BinaryDistinctString("caf") + kPrecomposed, "tea");
    EXPECT_EQ(replaced, BinaryDistinctString("tea and tea"));
    // Matches do not overlap: scanning "aaa" from the left replaces the first "aa" and leaves the
    // last "a".
    EXPECT_EQ(BinaryDistinctString("aaa").replacingOccurrences("aa", "b"), BinaryDistinctString("ba"));
    // An empty target matches nothing, so the text comes back unchanged.
    EXPECT_EQ(BinaryDistinctString("abc").replacingOccurrences("", "x"), BinaryDistinctString("abc"));
    // "e" alone does not match inside the character e + U+0301.
    EXPECT_EQ(kCombining.replacingOccurrences("e", "x"), kCombining);
}

TEST(BinaryDistinctStringTest, IndexArithmetic) {
    const BinaryDistinctString abcde("abcde");
    // index(2, 3) is offset 2 plus 3 steps, giving 5; this is allowed because 5 equals count() of
    // "abcde", the end position.
    EXPECT_EQ(abcde.index(2, 3), 5);
    // The static form takes the limit explicitly: 2 + 3 = 5 is past a limit of 4 and gives
    // nullopt, while a limit of 5 allows it.
    EXPECT_EQ(BinaryDistinctString::index(2, 3, 4), std::nullopt);
    EXPECT_EQ(BinaryDistinctString::index(2, 3, 5), 5);
    EXPECT_EQ(abcde.slice(1, 3), BinaryDistinctString("bc"));
    EXPECT_EQ(abcde.slice(3), BinaryDistinctString("de"));
    // Slicing counts characters, so positions 1 to 2 of x, kCombining, y give the whole combining
    // character.
    EXPECT_EQ((BinaryDistinctString("x") + kCombining + BinaryDistinctString("y")).slice(1, 2),
              kCombining);
}

TEST(BinaryDistinctStringDeathTest, IndexOutOfBoundsStopsTheProgram) {
    const BinaryDistinctString abc("abc");
    // index(2, 2) on "abc" would reach 4, which is past count 3; unlike the static form, the
    // instance form aborts instead of returning nullopt.
    EXPECT_DEATH(abc.index(2, 2), "Index out of bounds");
    EXPECT_DEATH(abc.index(0, -1), "Index out of bounds");
    EXPECT_DEATH(abc.slice(-1, 2), "Index out of bounds");
    // The end position 4 is past count 3.
    EXPECT_DEATH(abc.slice(1, 4), "Index out of bounds");
}

TEST(BinaryDistinctCharacterTest, Description) {
    // description lists each UTF-16 unit in hex without leading zeros.
    EXPECT_EQ(BinaryDistinctCharacter("A").description(), "BinaryDistinctCharacter('A', bytes: [\"0x41\"])");
    EXPECT_EQ(BinaryDistinctCharacter("\xE3\x81\x82").description(),
              "BinaryDistinctCharacter('\xE3\x81\x82', bytes: [\"0x3042\"])");
    EXPECT_EQ(BinaryDistinctCharacter(u"e\u0301").description(),
              "BinaryDistinctCharacter('e\xCC\x81', bytes: [\"0x65\", \"0x301\"])");
    // The same text built from UTF-8 and from UTF-16 compares equal.
    EXPECT_EQ(BinaryDistinctCharacter("A"), BinaryDistinctCharacter(std::u16string(u"A")));
}

TEST(BinaryDistinctMergeTest, StrategyDecidesConflictsAndMergeIsShallow) {
    const BinaryDistinctMap<std::string> receiver{{"b", "receiver-b"}, {"c", "c"}};
    const std::map<std::string, std::string> source{{"a", "a"}, {"b", "source-b"}};
    const auto takeIncoming = [](const std::string&, const std::string& incoming) { return incoming; };
    const auto keepCurrent = [](const std::string& current, const std::string&) { return current; };

    // takeIncoming settles the shared key "b" for the source, and "a" and "c" pass through
    // unchanged, giving 3 keys.
    auto sourceWins = merging(receiver, source, takeIncoming);
    EXPECT_EQ(sourceWins.size(), 3u);
    EXPECT_EQ(sourceWins.at("a"), "a");
    EXPECT_EQ(sourceWins.at("b"), "source-b");
    EXPECT_EQ(sourceWins.at("c"), "c");
    EXPECT_EQ(receiver.at("b"), "receiver-b");  // merging leaves the receiver alone

    auto inPlace = receiver;
    // merge edits the copy in place: keepCurrent keeps "receiver-b", yet the new key "a" is still
    // added.
    merge(inPlace, source, keepCurrent);
    EXPECT_EQ(inPlace.at("b"), "receiver-b");
    EXPECT_EQ(inPlace.at("a"), "a");

    // Nested maps are replaced or kept whole, never merged key by key.
    using Nested = BinaryDistinctMap<BinaryDistinctMap<int>>;
    Nested nested{{"b", {{"x", 1}}}};
    // The strategy receives whole nested maps and returns incoming, so "x" is gone and only "y"
    // remains.
    merge(nested, Nested{{"b", {{"y", 2}}}}, [](const auto&, const auto& incoming) { return incoming; });
    EXPECT_EQ(nested.at("b").size(), 1u);
    EXPECT_EQ(nested.at("b").count("y"), 1u);
}

}  // namespace
}  // namespace hub
