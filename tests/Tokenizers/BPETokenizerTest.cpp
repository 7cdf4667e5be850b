#include "Tokenizers/BPETokenizer.h"

#include <random>

#include <gtest/gtest.h>

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;

BPETokenizer::Settings settings(std::unordered_map<std::string, int> vocab,
                                std::vector<std::pair<std::string, std::string>> merges) {
    BPETokenizer::Settings s;
    s.tokensToIds = std::move(vocab);
    s.merges = std::move(merges);
    return s;
}

TEST(BytePairMerger, MergesLowestRankFirstEveryOccurrenceLeftToRight) {
    const BytePairMerger aa(BytePairMerger::Merges{{"a", "a"}});
    EXPECT_EQ(aa.merge("aaa"), (Pieces{"aa", "a"}));
    EXPECT_EQ(aa.merge("aaaa"), (Pieces{"aa", "aa"}));
    EXPECT_EQ(aa.merge("a"), (Pieces{"a"}));
    // The lower rank wins wherever it stands in the word.
    const BytePairMerger ranked(BytePairMerger::Merges{{"c", "d"}, {"b", "c"}, {"a", "b"}});
    EXPECT_EQ(ranked.merge("abcd"), (Pieces{"ab", "cd"}));
    // A pair listed twice keeps its later rank.
    const BytePairMerger repeated(BytePairMerger::Merges{{"b", "c"}, {"a", "b"}, {"b", "c"}});
    EXPECT_EQ(repeated.merge("abc"), (Pieces{"ab", "c"}));
}

TEST(BytePairMerger, MergesMatchExactSpellingsOfScalars) {
    // The merge names the precomposed é: a decomposed é is another spelling
    // and stays apart (its merged form would have no id); the combining mark
    // is a scalar of its own, so a merge may join it.
    const BytePairMerger merger(BytePairMerger::Merges{{"\xC3\xA9", "t"}, {"e", "\xCC\x81"}});
    EXPECT_EQ(merger.merge("\xC3\xA9t"), (Pieces{"\xC3\xA9t"}));
    EXPECT_EQ(merger.merge("e\xCC\x81t"), (Pieces{"e\xCC\x81", "t"}));
    EXPECT_EQ(merger.merge("x\xCC\x81"), (Pieces{"x", "\xCC\x81"}));
}

TEST(BytePairMerger, PriorityQueueEqualsRescanningOnRandomWords) {
    // Merges over a small alphabet, including pairs whose merged piece has a
    // lower rank than the pair that makes it.
    const std::vector<std::pair<std::string, std::string>> merges{
        {"ab", "a"}, {"a", "b"}, {"b", "b"}, {"a", "a"}, {"bb", "a"}, {"aa", "aa"},
        {"c", "a"},  {"ca", "b"}, {"b", "c"}, {"ab", "ab"}, {"aab", "c"}, {"a", "bb"}};
    const BytePairMerger merger(merges);
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string word;
        const int length = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) word.push_back("abc"[random() % 3]);
        ASSERT_EQ(merger.merge(word), merger.rescanMerge(word)) << word;
    }
}

TEST(BPETokenizer, ByteFallbackForPiecesOutsideTheVocabulary) {
    const BPETokenizer model(settings({{"a", 0}, {"aa", 1}, {"<0xC3>", 2}}, {{"a", "a"}}));
    EXPECT_EQ(model.tokenize(""), Pieces{});
    EXPECT_EQ(model.tokenize("aaa"), (Pieces{"aa", "a"}));
    EXPECT_EQ(model.tokenize("\xC3\xA9"), (Pieces{"<0xC3>", "<0xA9>"}));
    EXPECT_EQ(model.tokenize("a\xC3\xA9"), (Pieces{"a", "<0xC3>", "<0xA9>"}));
    // A blank inside a word only marks a piece boundary.
    EXPECT_EQ(model.tokenize("a a"), (Pieces{"a", "a"}));
    // The cache gives the same answer the second time.
    EXPECT_EQ(model.tokenize("aaa"), (Pieces{"aa", "a"}));
    EXPECT_EQ(model.convertTokenToId("aa"), 1);
    EXPECT_EQ(model.convertTokenToId("zz"), std::nullopt);
    EXPECT_EQ(model.convertIdToToken(2), "<0xC3>");
    EXPECT_EQ(model.convertIdToToken(9), std::nullopt);
}

TEST(BPETokenizer, UnknownTokenTextFallsBackToBytes) {
    BPETokenizer::Settings s = settings({{"<unk>", 0}, {"x", 1}}, {});
    s.unknownToken = "<unk>";
    const BPETokenizer model(std::move(s));
    EXPECT_EQ(model.unknownTokenId(), 0);
    EXPECT_EQ(model.tokenize("<unk>").size(), 5u);
    EXPECT_EQ(model.convertTokenToId("nothing"), 0);
}

TEST(BPETokenizer, VocabularyKeysExactSpelling) {
    const BPETokenizer model(settings({{"\xC3\xA9", 0}, {"e\xCC\x81", 1}}, {}));
    EXPECT_EQ(model.convertTokenToId("\xC3\xA9"), 0);
    EXPECT_EQ(model.convertTokenToId("e\xCC\x81"), 1);
}

}  // namespace
}  // namespace tokenizers
