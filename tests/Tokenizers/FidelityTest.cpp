// Exact ids on the fixture tokenizers for the cases where working in
// grapheme clusters, canonical matching or a different tie rule would give
// ids the models never saw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Tokenizers/FixtureTokenizers.h"

namespace tokenizers::testing {
namespace {

using Ids = std::vector<TokenId>;

struct Case {
    const char* family;
    std::string text;
    Ids ids;
};

void checkIds(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto tokenizer = fixtureTokenizer(c.family);
        EXPECT_EQ(tokenizer->encode(c.text, false), c.ids) << c.family << ": " << c.text;
    }
}

TEST(Fidelity, EmptyTextAndEmptySectionsGiveNoToken) {
    checkIds({
        {"t5", "", {}},
        {"llama", "", {}},
        {"mistral", "", {}},
        {"t5", "<extra_id_0><extra_id_1>", {32099, 32098}},
        {"llama", "</s></s>", {2, 2}},
    });
    // With special tokens the post-processor still adds its own.
    EXPECT_EQ(fixtureTokenizer("t5")->encode(""), (Ids{1}));
    EXPECT_EQ(fixtureTokenizer("llama")->encode(""), (Ids{1}));
}

TEST(Fidelity, UnigramTiesOnRepeatedCharacters) {
    const TokenId blank = 3, one = 18, three = 14817;  // "▁", "-", "---"
    checkIds({
        {"t5", std::string(13, '-'), {blank, three, three, three, three, one}},
        {"t5", std::string(16, '-'), {blank, three, three, three, three, three, one}},
        {"t5", std::string(3, '-'), {blank, three}},
    });
}

TEST(Fidelity, CharactersWithoutAPieceFallBackToTheirScalars) {
    checkIds({
        // A letter under several combining marks keeps the letter; the marks
        // the vocabulary lacks become one unknown token.
        {"t5", "xe\xCC\x81\xCC\x82\xCC\x83y", {3, 226, 154, 2, 63}},
        // Hindi: each scalar that has a piece keeps it instead of bytes.
        {"llama", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87", {29871, 30424, 30485, 30489, 30296, 30475, 30569}},
        // CR LF: "\r" has a piece of its own, "\n" its byte.
        {"llama", "a\r\nb", {263, 30004, 13, 29890}},
    });
}

TEST(Fidelity, DecomposedAccentsMergeByExactSpelling) {
    const auto llama = fixtureTokenizer("llama");
    const std::string decomposed = "cafe\xCC\x81 re\xCC\x81sume\xCC\x81";
    const Ids ids = llama->encode(decomposed, false);
    // The combining acute (30103) is a piece of its own after each letter.
    EXPECT_EQ(ids, (Ids{5777, 1725, 30103, 337, 30103, 29879, 2017, 30103}));
    EXPECT_EQ(llama->decode(ids), decomposed);
}

}  // namespace
}  // namespace tokenizers::testing
