#include "Tokenizers/Regex.h"

#include <gtest/gtest.h>

namespace tokenizers {
namespace {

std::vector<std::string> texts(std::string_view text, const std::vector<TextRange>& ranges) {
    std::vector<std::string> out;
    for (const TextRange& r : ranges) out.emplace_back(text.substr(r.begin, r.size()));
    return out;
}

constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

TEST(Regex, ByteLevelPatternSplitsWordsNumbersAndSpaces) {
    const Regex re(kByteLevelPattern);
    const std::string text = "I'm 12! caf\xC3\xA9  ok\n";
    EXPECT_EQ(texts(text, re.searchRanges(text)),
              (std::vector<std::string>{"I", "'m", " 12", "!", " caf\xC3\xA9", " ", " ok", "\n"}));
}

TEST(Regex, EmptyMatchesAdvanceOneCharacter) {
    const Regex re("x*");
    const std::string text = "ae\xCC\x81" "b";
    const auto found = re.searchRanges(text);
    // One empty match per character start (the decomposed é counts once), and
    // one at the end: the scan always terminates.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], (TextRange{0, 0}));
    EXPECT_EQ(found[1], (TextRange{1, 1}));
    EXPECT_EQ(found[2], (TextRange{4, 4}));
    EXPECT_EQ(found[3], (TextRange{5, 5}));
    EXPECT_EQ(re.searchRanges("").size(), 1u);
}

TEST(Regex, EachSearchSeesOnlyTheRestOfTheText) {
    // "^a" matches again after the first match, because every search starts
    // as if the rest were the whole text.
    const Regex re("^a");
    EXPECT_EQ(re.searchRanges("aab").size(), 2u);
}

TEST(Regex, GroupsReplacementAndEscape) {
    const Regex re(R"(\s(\.|\?|n't))");
    EXPECT_EQ(re.replaceAll("I do n't know .", "$1"), "I don't know.");
    const auto matches = Regex("(a)|b").allMatches("xaybz");
    ASSERT_EQ(matches.size(), 2u);
    ASSERT_TRUE(matches[0].groups[0].has_value());
    EXPECT_FALSE(matches[1].groups[0].has_value());
    const std::string special = "<|en|>.*+?()[]{}^$\\ \t\xE2\x96\x81";
    const Regex literal(Regex::escape(special));
    const auto found = literal.searchRanges("x" + special + "y");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (TextRange{1, 1 + special.size()}));
    EXPECT_THROW(Regex("(unclosed"), RegexSyntaxError);
    EXPECT_EQ(Regex("\\u0041").searchRanges("A").size(), 1u);
}

}  // namespace
}  // namespace tokenizers
