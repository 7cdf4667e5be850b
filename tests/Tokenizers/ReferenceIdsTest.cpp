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
    std::vector<int> ids;
};

std::vector<ReferenceCase> referenceCases(const std::string& file) {
    const hub::Config reference =
        hub::JsonReader::readFile(std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / "reference" / file);
    std::vector<ReferenceCase> cases;
    for (const hub::Config& c : *reference["cases"].array()) {
        ReferenceCase entry{*c["id"].string(), *c["text"].string(), {}};
        for (const hub::Config& id : *c["ids"].array()) entry.ids.push_back(static_cast<int>(*id.integer()));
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
        std::vector<int> expected = c.ids;
        if (trailingBlank.count(c.id) != 0) expected.push_back(3);
        EXPECT_EQ(tokenizer->encode(c.text, false), expected) << c.id;
    }
}

// TinyLlama ("legacy": false) agrees except where the pipeline itself
// differs from SentencePiece: the Metaspace pre-tokenizer cuts before every
// "▁", so runs of blanks become single "▁" tokens instead of "▁▁▁"; the
// vocabulary keys exact spellings, so a decomposed "é" merged into "afé"
// has no id and falls back to bytes; and an emoji ZWJ sequence is one
// character, which the vocabulary lacks, so it falls back to bytes whole.
// Every text decodes back to itself, except where a byte fallback swallowed
// a "▁": the decoder turns "▁" into a blank before it decodes bytes, so the
// "▁" that came back from bytes stays.
TEST(ReferenceIds, TinyLlamaAgreesExceptWherePipelineDiffers) {
    const auto tokenizer = fixtureTokenizer("llama");
    const std::set<std::string> differs{"multiple_spaces", "leading_spaces", "code_python", "accented_decomposed",
                                        "emoji_zwj"};
    for (const ReferenceCase& c : referenceCases("llama-sentencepiece.json")) {
        const std::vector<int> ids = tokenizer->encode(c.text, false);
        if (differs.count(c.id) == 0) {
            EXPECT_EQ(ids, c.ids) << c.id;
        }
        if (c.id != "accented_decomposed") {
            EXPECT_EQ(tokenizer->decode(ids), c.text) << c.id;
        }
    }
    const int blank = 29871;  // "▁"
    EXPECT_EQ(tokenizer->encode("   leading spaces", false), (std::vector<int>{blank, blank, blank, 8236, 8162}));
    // The ZWJ family emoji: bytes of the whole character, joiners included.
    const std::vector<int> family = tokenizer->encode("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", false);
    EXPECT_EQ(family, (std::vector<int>{blank, 243, 162, 148, 171, 229, 131, 144, 243, 162, 148, 172}));
}

}  // namespace
}  // namespace tokenizers::testing
