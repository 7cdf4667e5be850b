/*
 * Tests the WordPiece model behind BertTokenizer: greedy longest-prefix pieces with "##"
 * continuations, the unknown-token fallback, the word-length limit, splitting on blanks and
 * punctuation, and the lower-casing and ideograph settings. Each test builds its vocabulary
 * through settings, which gives each token its position in the list as its id.
 */
#include "Tokenizers/BertTokenizer.h"

#include <gtest/gtest.h>

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;

// Ids follow list order, so "[UNK]" listed first gets id 0, which the unknown-id checks expect. A
// token listed twice keeps its later index.
BertTokenizer::Settings settings(std::vector<std::string> tokens) {
    BertTokenizer::Settings s;
    for (std::size_t i = 0; i < tokens.size(); ++i) s.vocab[tokens[i]] = static_cast<int>(i);
    return s;
}

TEST(WordPiece, GreedyLongestPieces) {
    const BertTokenizer model(settings({"[UNK]", "[CLS]", "un", "##aff", "##able", "hello", "don", "'", "t"}));
    EXPECT_EQ(model.tokenize("unaffable"), (Pieces{"un", "##aff", "##able"}));
    EXPECT_EQ(model.tokenize("unaffablex"), (Pieces{"[UNK]"}));  // pieces found so far are dropped
    EXPECT_EQ(model.tokenize("H\xC3\xA9llo"), (Pieces{"hello"}));
    EXPECT_EQ(model.tokenize("[CLS] don't"), (Pieces{"[CLS]", "don", "'", "t"}));
    EXPECT_EQ(model.tokenize(""), Pieces{});
    // A word that is not in the vocabulary maps to the unknown token's id.
    EXPECT_EQ(model.convertTokenToId("nothing"), 0);
    EXPECT_EQ(model.unknownTokenId(), 0);
}

TEST(WordPiece, WordLengthLimitAndBlanks) {
    BertTokenizer::Settings s = settings({"[UNK]", "a", "##a", "b"});
    const BertTokenizer model(std::move(s));
    // 101 characters is over the limit and gives "[UNK]". 100 characters give "a" followed by 99
    // "##a" pieces.
    EXPECT_EQ(model.tokenize(std::string(101, 'a')), (Pieces{"[UNK]"}));
    EXPECT_EQ(model.tokenize(std::string(100, 'a')).size(), 100u);
    EXPECT_EQ(model.tokenize("a\tb"), (Pieces{"a", "b"}));
    EXPECT_EQ(model.tokenize("a\nb"), (Pieces{"[UNK]"}));  // a line feed is not a blank
}

TEST(WordPiece, IdeographsAndCaseSettings) {
    BertTokenizer::Settings s = settings({"[UNK]", "\xE4\xB8\xAD", "\xE5\x9B\xBD", "H\xC3\xA9llo"});
    s.doLowerCase = false;
    const BertTokenizer model(std::move(s));
    EXPECT_EQ(model.tokenize("\xE4\xB8\xAD\xE5\x9B\xBD"), (Pieces{"\xE4\xB8\xAD", "\xE5\x9B\xBD"}));
    EXPECT_EQ(model.tokenize("H\xC3\xA9llo"), (Pieces{"H\xC3\xA9llo"}));
    BertTokenizer::Settings t = settings({"[UNK]", "\xE4\xB8\xAD"});
    t.tokenizeChineseChars = false;
    EXPECT_EQ(BertTokenizer(std::move(t)).tokenize("\xE4\xB8\xAD\xE4\xB8\xAD"), (Pieces{"[UNK]"}));
    // Without an "[UNK]" entry, both the unknown id and the lookup of a missing token give
    // nullopt.
    const BertTokenizer noUnknown(settings({"a"}));
    EXPECT_EQ(noUnknown.unknownTokenId(), std::nullopt);
    EXPECT_EQ(noUnknown.convertTokenToId("zz"), std::nullopt);
}

}  // namespace
}  // namespace tokenizers
