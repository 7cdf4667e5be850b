// Crafted tokenizer files that a broken or malicious download could carry:
// each must end in a clear error, never in silently wrong ids or a hang.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/BertTokenizer.h"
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

TEST(HostileTokenizerFiles, StagesThatInsertLongTextsAreRefusedWhenBuilt) {
    // Each stage puts its text in once per space or per section: a megabyte
    // of it turns a page of input into gigabytes.
    const auto tokenizerFile = [](const std::string& normalizer, const std::string& preTokenizer) {
        return testing::section(R"({"added_tokens": [], "normalizer": )" + normalizer + R"(, "pre_tokenizer": )" +
                                preTokenizer +
                                R"(, "model": {"type": "BPE", "vocab": {"a": 0, "<unk>": 1}, "merges": [],)"
                                R"( "unk_token": "<unk>"}})");
    };
    const auto built = [&](const std::string& normalizer, const std::string& preTokenizer) {
        return AutoTokenizer::from(testing::section(R"({"tokenizer_class": "GPT2Tokenizer"})"),
                                   tokenizerFile(normalizer, preTokenizer), true);
    };
    const std::string megabyte = "\"" + std::string(1'000'000, 'x') + "\"";
    struct Case {
        const char* name;
        std::string normalizer;
        std::string preTokenizer;
        const char* message;
    };
    const Case cases[] = {
        {"Metaspace replacement", "null", R"({"type": "Metaspace", "addPrefixSpace": true, "replacement": )" + megabyte + "}",
         "The Metaspace replacement is 1000000 bytes long; at most 64 are accepted"},
        {"Metaspace strRep", "null", R"({"type": "Metaspace", "replacement": "\u2581", "strRep": )" + megabyte + "}",
         "The Metaspace replacement is 1000000 bytes long; at most 64 are accepted"},
        {"Replace content", R"({"type": "Replace", "pattern": {"String": " "}, "content": )" + megabyte + "}", "null",
         "The Replace content is 1000000 bytes long; at most 64 are accepted"},
        {"Prepend", R"({"type": "Prepend", "prepend": )" + megabyte + "}", "null",
         "The Prepend text is 1000000 bytes long; at most 64 are accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::expectThrown<ConfigurationError>([&] {
            built(c.normalizer, c.preTokenizer);
        }, [&](const ConfigurationError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }, "built");
    }
    // Sixty-four bytes (sixteen four-byte characters) still build and run.
    std::string longest;
    for (int i = 0; i < 16; ++i) longest += "\xF0\x9F\x8E\x89";
    const auto tokenizer = built(R"({"type": "Replace", "pattern": {"String": "b"}, "content": ")" + longest + R"("})",
                                 R"({"type": "Metaspace", "replacement": ")" + longest + R"("})");
    EXPECT_EQ(tokenizer->tokenize("a"), std::vector<std::string>{"a"});
    EXPECT_NO_THROW(tokenizer->encode("a b a b"));
}

// A vocabulary, a list of merges or a list of added tokens holds at most a
// million entries. Ten million took most of a minute and gigabytes to build;
// the count alone refuses such a file, before any entry is read, so the
// arrays below may hold nulls.
TEST(HostileTokenizerFiles, TablesAboveAMillionEntriesAreRefusedBeforeAnyIsRead) {
    constexpr std::size_t bound = 1'000'000;
    hub::Config::Dictionary entries;
    entries.reserve(bound + 1);
    for (std::size_t id = 0; id <= bound; ++id) {
        std::string token = "t";
        token += std::to_string(id);
        entries.insert_or_assign(hub::BinaryDistinctString(token), hub::Config(static_cast<std::int64_t>(id)));
    }
    const hub::Config hugeVocab(std::move(entries));
    const hub::Config nulls{hub::Config::Array(bound + 1)};
    const hub::Config nullsAtBound{hub::Config::Array(bound)};
    const hub::Config none{hub::Config::Array{}};
    const hub::Config smallVocab = testing::section(R"({"a": 0, "<unk>": 1})");
    const auto data = [](const hub::Config& addedTokens, const hub::Config& model) {
        return hub::Config::makeDictionary({{"added_tokens", addedTokens}, {"model", model}});
    };
    const auto model = [](const hub::Config& vocab, const hub::Config& merges) {
        return hub::Config::makeDictionary({{"vocab", vocab}, {"merges", merges}, {"unk_id", hub::Config(0)}});
    };
    const auto built = [](const char* tokenizerClass, const hub::Config& tokenizerData) {
        std::string tokenizerConfig = R"({"tokenizer_class": ")";
        tokenizerConfig += tokenizerClass;
        tokenizerConfig += "\"}";
        return AutoTokenizer::from(testing::section(tokenizerConfig),
                                   tokenizerData, true);
    };
    struct Case {
        const char* name;
        const char* tokenizerClass;
        hub::Config tokenizerData;
        const char* message;
    };
    const Case cases[] = {
        {"byte-pair vocabulary", "GPT2Tokenizer", data(none, model(hugeVocab, none)),
         "The vocabulary has 1000001 entries; at most 1000000 are accepted"},
        {"merges", "GPT2Tokenizer", data(none, model(smallVocab, nulls)),
         "The list of merges has 1000001 entries; at most 1000000 are accepted"},
        {"WordPiece vocabulary", "BertTokenizer", data(none, model(hugeVocab, none)),
         "The vocabulary has 1000001 entries; at most 1000000 are accepted"},
        {"Unigram vocabulary", "XLMRobertaTokenizer", data(none, model(nulls, none)),
         "The vocabulary has 1000001 entries; at most 1000000 are accepted"},
        {"added tokens", "GPT2Tokenizer", data(nulls, model(smallVocab, none)),
         "The list of added tokens has 1000001 entries; at most 1000000 are accepted"},
        {"added tokens of a Llama tokenizer", "LlamaTokenizer", data(nulls, model(smallVocab, none)),
         "The list of added tokens has 1000001 entries; at most 1000000 are accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::expectThrown<ConfigurationError>([&] {
            built(c.tokenizerClass, c.tokenizerData);
        }, [&](const ConfigurationError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }, "built");
    }
    // A WordPiece model built on its own reads the added tokens itself.
    testsupport::expectThrown<ConfigurationError>([&] {
        BertTokenizer(hub::Config(), data(nulls, model(smallVocab, none)), {});
    }, [&](const ConfigurationError& error) {
        EXPECT_STREQ(error.what(), "The list of added tokens has 1000001 entries; at most 1000000 are accepted");
    }, "built");

    // At the bound the entries are read: null merges and added tokens are
    // skipped, and null Unigram pieces are a malformed vocabulary.
    const auto tokenizer = built("GPT2Tokenizer", data(nullsAtBound, model(smallVocab, nullsAtBound)));
    EXPECT_EQ(tokenizer->tokenize("a"), std::vector<std::string>{"a"});
    testsupport::expectThrown<TokenizerError>([&] {
        built("XLMRobertaTokenizer", data(none, model(nullsAtBound, none)));
    }, [&](const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Case::malformedVocab);
    }, "built");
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
        {"scanning-split-matches.json", "ac aac", words},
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
