// Our tokenizers against ids that independent implementations give for the
// same vocabularies (tests/data/tokenizers/reference/).

#include <set>

#include <gtest/gtest.h>

#include "Hub/JsonReader.h"
#include "tests/Tokenizers/FixtureTokenizers.h"

namespace tokenizers::testing {
namespace {

struct ReferenceCase {
    std::string id;
    std::string text;
    std::vector<TokenId> ids;
};

std::vector<ReferenceCase> referenceCases(const std::string& file) {
    const hub::Config reference =
        hub::JsonReader::readFile(std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / "reference" / file);
    std::vector<ReferenceCase> cases;
    for (const hub::Config& c : *reference["cases"].array()) {
        ReferenceCase entry{*c["id"].string(), *c["text"].string(), {}};
        for (const hub::Config& id : *c["ids"].array()) entry.ids.push_back(*id.integer());
        cases.push_back(std::move(entry));
    }
    return cases;
}

TEST(ReferenceIds, Gpt2MatchesExactly) {
    const auto tokenizer = fixtureTokenizer("gpt2");
    for (const ReferenceCase& c : referenceCases("gpt2.json")) {
        EXPECT_EQ(tokenizer->encode(c.text, false), c.ids) << c.id;
    }
}

// T5's tokenizer.json normalizes with the fixed Precompiled rules (line
// feeds and U+FFFD become blanks, NFKC turns U+00A0 into a blank) and one
// Replace of blank runs, with no step that drops trailing white space: a text
// that ends in white space therefore ends with the lone "▁" (id 3), which
// SentencePiece strips. Every other id agrees.
TEST(ReferenceIds, T5AgreesExceptForTrailingBlanks) {
    const auto tokenizer = fixtureTokenizer("t5");
    const std::set<std::string> trailingBlank{"newline_lf", "code_python", "replacement_char", "nbsp"};
    for (const ReferenceCase& c : referenceCases("t5-sentencepiece.json")) {
        std::vector<TokenId> expected = c.ids;
        if (trailingBlank.count(c.id) != 0) expected.push_back(3);
        EXPECT_EQ(tokenizer->encode(c.text, false), expected) << c.id;
    }
}

// TinyLlama ("legacy": false): every id agrees, runs of blanks ("▁▁▁"),
// decomposed accents (merged by exact spelling) and emoji joined by U+200D
// (the joiner has a piece of its own) included, and every text decodes back
// to itself.
TEST(ReferenceIds, TinyLlamaMatchesExactly) {
    const auto tokenizer = fixtureTokenizer("llama");
    for (const ReferenceCase& c : referenceCases("llama-sentencepiece.json")) {
        const std::vector<TokenId> ids = tokenizer->encode(c.text, false);
        EXPECT_EQ(ids, c.ids) << c.id;
        EXPECT_EQ(tokenizer->decode(ids), c.text) << c.id;
    }
    const int blank = 29871;  // "▁"
    const int joiner = 30722;  // U+200D
    struct Case {
        const char* text;
        std::vector<TokenId> ids;
    };
    const Case cases[] = {
        {"   leading spaces", {1678, 8236, 8162}},  // "▁▁▁" whole
        // The ZWJ family emoji: bytes of each emoji, the joiner kept.
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", {blank, 243, 162, 148, 171, joiner, 243, 162, 148, 172}},
        // Empty text and empty sections between special tokens give nothing.
        {"", {}},
        {"<s></s>", {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizer->encode(c.text, false), c.ids) << c.text;
}

}  // namespace
}  // namespace tokenizers::testing
