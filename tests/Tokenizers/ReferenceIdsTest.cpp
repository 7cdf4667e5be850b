// Our tokenizers against ids that independent implementations give for the
// same vocabularies (tests/data/tokenizers/reference/).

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

TEST(ReferenceIds, T5Report) {
    const auto tokenizer = fixtureTokenizer("t5");
    for (const ReferenceCase& c : referenceCases("t5-sentencepiece.json")) {
        EXPECT_EQ(tokenizer->encode(c.text, false), c.ids) << c.id;
    }
}

TEST(ReferenceIds, TinyLlamaReport) {
    const auto tokenizer = fixtureTokenizer("llama");
    for (const ReferenceCase& c : referenceCases("llama-sentencepiece.json")) {
        EXPECT_EQ(tokenizer->encode(c.text, false), c.ids) << c.id;
    }
}

}  // namespace
}  // namespace tokenizers::testing
