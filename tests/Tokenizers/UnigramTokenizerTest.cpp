#include "Tokenizers/UnigramTokenizer.h"

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"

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
    // A tie takes the left neighbour that starts later: the path "a", "b".
    EXPECT_EQ(model({{"a", -1}, {"b", -1}, {"ab", -2}}).tokenize("ab"), (Pieces{"a", "b"}));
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

}  // namespace
}  // namespace tokenizers
