// Crafted tokenizer files that a broken or malicious download could carry:
// each must end in a clear error, never in silently wrong ids or a hang.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/FixtureTokenizers.h"
#include "tests/Tokenizers/StagesTestSupport.h"
#include "tests/support/ExpectThrown.h"

namespace tokenizers {
namespace {

hub::Config hostileFile(const std::string& name) {
    return hub::JsonReader::readFile(testing::fixtureFolder("hostile") / name);
}

std::shared_ptr<const PreTrainedTokenizer> build(const std::string& name, const std::string& tokenizerClass) {
    return AutoTokenizer::from(testing::section(R"({"tokenizer_class": ")" + tokenizerClass + R"("})"),
                               hostileFile(name), true);
}

TEST(HostileTokenizerFiles, OutOfRangeAndDuplicateIdsAreConfigurationErrors) {
    struct Case {
        const char* file;
        const char* tokenizerClass;
        const char* message;
    };
    const Case cases[] = {
        {"vocab-id-huge.json", "GPT2Tokenizer", "Invalid token id for the vocabulary entry \"b\""},
        {"vocab-id-negative.json", "GPT2Tokenizer", "Invalid token id for the vocabulary entry \"b\""},
        {"vocab-id-fraction.json", "GPT2Tokenizer", "Invalid token id for the vocabulary entry \"b\""},
        {"vocab-id-duplicate.json", "GPT2Tokenizer", "Duplicate token id 1 in the vocabulary"},
        {"added-token-negative.json", "GPT2Tokenizer", "Invalid token id for the added token \"<s>\""},
        {"subword-negative-max-chars.json", "BertTokenizer", "Invalid max_input_chars_per_word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::expectThrown<ConfigurationError>([&] {
            build(c.file, c.tokenizerClass);
        }, [&](const ConfigurationError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }, "built");
    }
}

// Each of these patterns does work that grows with the square of the text
// (or with its number of words times a large factor) while every single
// search stays within a bound per search; the regular-expression work of one
// encoded text has one bound, proportional to the text.
TEST(HostileTokenizerFiles, PatternWorkIsBoundedPerEncodedText) {
    std::string words;
    for (int i = 0; i < 400; ++i) words += std::string(24, 'a') + " ";
    const struct {
        const char* file;
        const char* ordinary;  // encodes to one id per letter
        std::string text;
    } cases[] = {
        {"quadratic-split.json", "abaab", std::string(16000, 'a')},
        {"scanning-split.json", "abaab", std::string(20000, 'a')},
        {"scanning-split-pieces.json", "ac aac", words},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto tokenizer = build(c.file, "GPT2Tokenizer");
        EXPECT_EQ(tokenizer->encode(c.ordinary, false).size(), 5u);
        testsupport::expectThrown<TokenizerError>([&] {
            tokenizer->encode(c.text);
        }, [&](const TokenizerError& error) {
            EXPECT_EQ(error.kind(), TokenizerError::Case::tooLong);
            EXPECT_NE(std::string(error.what()).find("exceeded its time limit"), std::string::npos) << error.what();
        }, "no error");
    }
}

TEST(HostileTokenizerFiles, BacktrackingPatternEndsInATokenizerError) {
    const auto tokenizer = build("backtracking-split.json", "GPT2Tokenizer");
    // Ordinary input still splits.
    EXPECT_EQ(tokenizer->tokenize("aab"), (std::vector<std::string>{"a", "a", "b"}));
    // Thirty characters would take minutes of backtracking; the time limit
    // ends the search instead.
    testsupport::expectThrown<TokenizerError>([&] {
        tokenizer->encode(std::string(30, 'a') + "c");
    }, [&](const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Case::tooLong);
        EXPECT_NE(std::string(error.what()).find("exceeded its time limit"), std::string::npos) << error.what();
    }, "no error");
}

}  // namespace
}  // namespace tokenizers
