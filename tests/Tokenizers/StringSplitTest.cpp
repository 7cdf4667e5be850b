/*
 * Tests the string-splitting helpers. ranges gives the byte ranges of a pattern's matches. split
 * cuts text at a literal or a pattern, either keeping separators or placing them by a delimiter
 * behaviour. splitKeepingGroups keeps only a match's captured group between the unmatched
 * stretches.
 */
#include "Tokenizers/StringSplit.h"

#include <gtest/gtest.h>

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;

TEST(StringSplit, RangesOfExpression) {
    const Regex word(R"(\S+)");
    // Ranges are byte offsets of each match. Empty input yields none.
    const auto found = ranges(" a bb ", &word);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (TextRange{1, 2}));
    EXPECT_EQ(found[1], (TextRange{3, 5}));
    EXPECT_TRUE(ranges("", &word).empty());
}

TEST(StringSplit, SeparatorsIncludedOrNot) {
    // Dropping separators also drops the empty pieces between ",," and after the trailing ",".
    EXPECT_EQ(split("a,,b,", std::string_view(","), false), (Pieces{"a", "b"}));
    EXPECT_EQ(split("a,,b,", std::string_view(","), true), (Pieces{"a", ",", ",", "b", ","}));
    EXPECT_TRUE(split("", std::string_view(","), true).empty());
    const Regex anything("x*");  // matches the empty string everywhere
    // Empty matches cut between characters but add no empty pieces.
    EXPECT_EQ(split("ab", &anything, true), (Pieces{"a", "b"}));
}

TEST(StringSplit, DelimiterBehaviours) {
    const std::string_view meta = "\xE2\x96\x81";
    // Each "▁" joins the piece after it.
    EXPECT_EQ(split("\xE2\x96\x81Hello\xE2\x96\x81world", meta, SplitDelimiterBehavior::mergedWithNext),
              (Pieces{"\xE2\x96\x81Hello", "\xE2\x96\x81world"}));
    EXPECT_EQ(split("Hello", meta, SplitDelimiterBehavior::mergedWithNext), (Pieces{"Hello"}));
    EXPECT_EQ(split("a,b,", std::string_view(","), SplitDelimiterBehavior::mergedWithPrevious),
              (Pieces{"a,", "b,"}));
    // A trailing delimiter has nothing to join and stays alone.
    EXPECT_EQ(split("a\xE2\x96\x81", meta, SplitDelimiterBehavior::mergedWithNext),
              (Pieces{"a", "\xE2\x96\x81"}));
    EXPECT_TRUE(split("", meta, SplitDelimiterBehavior::mergedWithNext).empty());
    EXPECT_EQ(split("a-b", std::string_view("-"), SplitDelimiterBehavior::dropped), (Pieces{"a", "b"}));
    EXPECT_EQ(split("a-b", std::string_view("-"), SplitDelimiterBehavior::standalone), (Pieces{"a", "-", "b"}));
}

TEST(StringSplit, KeepingCaptureGroups) {
    const Regex re("(a)|b");
    EXPECT_EQ(splitKeepingGroups("xaybz", re), (Pieces{"x", "a", "y", "b", "z"}));
    // With no match the whole text is one piece.
    EXPECT_EQ(splitKeepingGroups("xyz", re), (Pieces{"xyz"}));
    // Unlike split, empty input gives one empty piece.
    EXPECT_EQ(splitKeepingGroups("", re), (Pieces{""}));
    const Regex stripping(R"(\s*(\[x\]))");
    // The blanks matched outside the group are dropped. Only "[x]" is kept.
    EXPECT_EQ(splitKeepingGroups("hello   [x]", stripping), (Pieces{"hello", "[x]"}));
}

}  // namespace
}  // namespace tokenizers
