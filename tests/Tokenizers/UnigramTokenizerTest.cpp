#include "Tokenizers/UnigramTokenizer.h"

#include <random>

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/FixtureTokenizers.h"

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;

UnigramTokenizer model(std::vector<UnigramTokenizer::SentencePieceToken> pieces) {
    pieces.insert(pieces.begin(), {"<unk>", 0});
    return UnigramTokenizer(std::move(pieces), 0, std::nullopt);
}

TEST(Unigram, BestScoringPath) {
    EXPECT_EQ(model({{"a", -1}, {"b", -1}, {"ab", -1.5}}).tokenize("ab"), (Pieces{"ab"}));
    EXPECT_EQ(model({{"a", -1}, {"b", -1}, {"ab", -3}}).tokenize("ab"), (Pieces{"a", "b"}));
    // Of equal totals the path found first stays: "ab" (from position 0)
    // ends at 2 before "b" (from position 1) does.
    EXPECT_EQ(model({{"a", -1}, {"b", -1}, {"ab", -2}}).tokenize("ab"), (Pieces{"ab"}));
    EXPECT_EQ(model({{"a", -1}, {"b", -1}, {"ab", -2}}).tokenize("abab"), (Pieces{"ab", "ab"}));
    EXPECT_EQ(model({{"a", -1}}).tokenize(""), Pieces{});
}

TEST(Unigram, UnknownCharactersAndScores) {
    const UnigramTokenizer m = model({{"a", -1}, {"bc", -1}});
    // "b" alone has no one-character piece: an unknown node keeps its text.
    EXPECT_EQ(m.tokenize("axa"), (Pieces{"a", "x", "a"}));
    EXPECT_EQ(m.tokenize("abc"), (Pieces{"a", "bc"}));
    EXPECT_EQ(m.convertTokenToId("x"), 0);
    EXPECT_FLOAT_EQ(m.minScore(), -1);
    EXPECT_FLOAT_EQ(model({{"a", 1000}}).minScore(), 0);  // the unknown piece's own score is 0
    EXPECT_EQ(UnigramTokenizer({{"a", 1500}}, 0, std::nullopt).minScore(), 999);
    EXPECT_EQ(m.bosToken(), " ");
    EXPECT_THROW(UnigramTokenizer({{"a", -1}}, 1, std::nullopt), TokenizerError);
    EXPECT_THROW(UnigramTokenizer({{"a", -1}}, -1, std::nullopt), TokenizerError);
}

TEST(Unigram, PiecesMatchExactSpellingsScalarByScalar) {
    // The vocabulary spells é precomposed; a decomposed é is another text.
    // Its scalars are matched on their own: "e" has a piece, the combining
    // mark has none and becomes an unknown node of one scalar.
    const UnigramTokenizer m = model({{"\xC3\xA9t\xC3\xA9", -1}, {"t", -2}, {"e", -2}});
    EXPECT_EQ(m.tokenize("\xC3\xA9t\xC3\xA9"), (Pieces{"\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(m.tokenize("e\xCC\x81t"), (Pieces{"e", "\xCC\x81", "t"}));
}

TEST(Unigram, LongInputReleasesItsLatticeWithoutRecursion) {
    const UnigramTokenizer m = model({{"a", -1}, {"b", -1}});
    const std::string text(400000, 'a');
    EXPECT_EQ(m.tokenize(text).size(), text.size());
}

// Totals are kept as floats. A piece's candidate total is compared before it
// is rounded: "a" "b" (-100000006) beats "ab" (-100000008) though both round
// to -100000008. An unknown node's candidate is rounded first: "a" and the
// unknown "b" (score 0 - 10) give 199999990, which rounds to the total of "ab"
// and so does not replace it.
TEST(Unigram, TiesAreJudgedOnFloatTotals) {
    const UnigramTokenizer pieces = model({{"a", -1e8f}, {"b", -6}, {"ab", -100000008.0f}});
    EXPECT_EQ(pieces.tokenize("ab"), (Pieces{"a", "b"}));
    EXPECT_EQ(pieces.lattice("ab").tokens(), (Pieces{"a", "b"}));
    const UnigramTokenizer unknown = model({{"a", 2e8f}, {"ab", 199999984.0f}});
    EXPECT_EQ(unknown.tokenize("ab"), (Pieces{"ab"}));
    EXPECT_EQ(unknown.lattice("ab").tokens(), (Pieces{"ab"}));
}

// Lines that mix what the pass has to get right: runs that tie, pieces of
// several scalars, characters without a piece, blanks, bytes that are not
// UTF-8, a continuation byte first.
std::vector<std::string> variedLines() {
    static const std::vector<std::string> fragments{
        "the", " ", "\xE2\x96\x81", "-", "---", "=", "ing", "tion", "Hello", "world", ",", ".", "'s", "0", "12",
        "\xC3\xA9", "e\xCC\x81", "\xCC\x81\xCC\x82", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80",
        "\xE2\x80\x8D", "\xEF\xB8\x8F", "\r\n", "\t", "\xFF", "\x80", "\xE0\xA4\xB9\xE0\xA4\xBF", "x", "<", "/s>",
        "\xD0\xBF\xD1\x80\xD0\xB8", "aaaaaaa", "~~", "\xE2\x80\x94"};
    std::vector<std::string> lines{"\x80" "abc", std::string(13, '-'), std::string(16, '-'), std::string(40, '='),
                                   "\xE2\x96\x81\xE2\x96\x81\xE2\x96\x81"};
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 400; ++i) {
        std::string line;
        for (int k = length(random); k > 0; --k) line += fragments[pick(random)];
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(Unigram, TokenizingPicksTheLatticesPathOnVariedText) {
    const auto tokenizer = testing::fixtureTokenizer("t5");
    const auto& m = dynamic_cast<const UnigramTokenizer&>(tokenizer->model());
    for (const std::string& line : variedLines()) {
        std::vector<std::string> words{line};
        for (std::string& piece : tokenizer->preTokenize(tokenizer->normalize(line), {true})) {
            words.push_back(std::move(piece));
        }
        for (const std::string& word : words) {
            TokenLattice lattice = m.lattice(word);
            std::vector<int> expectedIds;
            for (const TokenLattice::Node& node : lattice.viterbi()) expectedIds.push_back(node.tokenId);
            std::vector<int> ids;
            m.appendIds(word, ids);
            EXPECT_EQ(m.tokenize(word), lattice.tokens()) << word;
            EXPECT_EQ(ids, expectedIds) << word;
        }
    }
}

}  // namespace
}  // namespace tokenizers
