#include "Tokenizers/Regex.h"

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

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

// The successive matches found the plain way: a new search over the rest of
// the text each time, taking its first match.
std::vector<TextRange> restartingEverySearch(const Regex& re, std::string_view text) {
    std::vector<TextRange> out;
    for (std::size_t position = 0;;) {
        const std::vector<TextRange> rest = re.searchRanges(text.substr(position));
        if (rest.empty()) break;
        const TextRange found{position + rest.front().begin, position + rest.front().end};
        out.push_back(found);
        if (!found.empty()) {
            position = found.end;
        } else if (found.begin >= text.size()) {
            break;
        } else {
            position = found.begin + unicode::characterLength(text, found.begin);
        }
    }
    return out;
}

// Patterns that cannot see before a search's start are scanned in one pass,
// the others search afresh after every match; both must find what searching
// afresh finds. The patterns include look-behind, anchors, word boundaries,
// empty matches and classes that begin with "^".
TEST(Regex, OnePassScanFindsWhatFreshSearchesFind) {
    const char* patterns[] = {
        kByteLevelPattern, "a", "a*", "x|", "", "[^\\s]+", "[^a]b", "\\s+(?!\\S)|\\s+", "(?<=a)b", "^a", "\\ba",
        "a(?=b)", "$", "\\p{L}+|\\p{N}", "[\\^a]", "\\[^a", "(?<n>a)b", "(?m)^b",
    };
    const std::string texts[] = {
        "", "a", "aab ab  b", "ba ab\nb a", "I'm 12! caf\xC3\xA9  ok\n", "^a [a [^a", "xx  x", "e\xCC\x81" "a b\xCC\x81",
    };
    for (const char* pattern : patterns) {
        const Regex re(pattern);
        for (const std::string& text : texts) {
            EXPECT_EQ(re.searchRanges(text), restartingEverySearch(re, text)) << pattern << " on " << text;
        }
    }
}

// Every search of one call, and every call inside a work scope, draws on one
// allowance of work: many cheap searches of a far-scanning pattern add up.
TEST(Regex, WorkIsBoundedAcrossSearchesAndCalls) {
    const Regex scanning("a(?=a*$)");
    EXPECT_EQ(scanning.searchRanges(std::string(100, 'a')).size(), 100u);
    EXPECT_THROW(scanning.searchRanges(std::string(20000, 'a')), TokenizerError);
    const Regex pieces("(a|aa)+c");
    const std::string word(24, 'a');
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pieces.searchRanges(word).empty());  // each call alone is bounded
    const RegexWorkScope scope;
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) pieces.searchRanges(word);
        },
        TokenizerError);
}

}  // namespace
}  // namespace tokenizers
