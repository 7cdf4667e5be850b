// The added-token splitter must cut text exactly as the alternation of the
// escaped contents does in the regular-expression engine: over the added
// tokens of every fixture tokenizer and texts built around them.

#include "Tokenizers/AddedTokenSplitter.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "Hub/JsonReader.h"

namespace tokenizers {
namespace {

namespace fs = std::filesystem;
using Pieces = std::vector<std::string>;

std::vector<AddedTokenSplitter::Entry> fixtureEntries(const std::string& family) {
    const hub::Config data =
        hub::JsonReader::readFile(fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / family / "tokenizer.json");
    std::vector<AddedTokenSplitter::Entry> entries;
    for (const hub::Config& entry : *data["addedTokens"].array()) {
        if (const auto content = entry["content"].string()) {
            entries.push_back({*content, entry["lstrip"].boolean(false), entry["rstrip"].boolean(false)});
        }
    }
    return entries;
}

TEST(AddedTokenSplitter, LongestFirstStripsAndTies) {
    const AddedTokenSplitter splitter({{"ab", false, false}, {"abc", false, false}, {"[x]", true, false},
                                       {"<e>", false, true}, {"", false, false}});
    EXPECT_EQ(splitter.split("abcd"), (Pieces{"abc", "d"}));
    EXPECT_EQ(splitter.split("hello   [x]"), (Pieces{"hello", "[x]"}));
    EXPECT_EQ(splitter.split("<e> \n x"), (Pieces{"<e>", "x"}));
    EXPECT_EQ(splitter.split("plain"), (Pieces{"plain"}));
    EXPECT_EQ(splitter.split(""), (Pieces{""}));
    EXPECT_EQ(AddedTokenSplitter({}).split("x"), (Pieces{"x"}));
}

TEST(AddedTokenSplitter, LongWhiteSpaceRunsStayLinear) {
    // Every position of the run could begin an lstrip match; measuring the
    // run once per position would take quadratic time here.
    const AddedTokenSplitter splitter({{"<mask>", true, true}});
    const std::string blanks(400000, ' ');
    EXPECT_EQ(splitter.split("a" + blanks + "<mask>" + blanks + "b"), (Pieces{"a", "<mask>", "b"}));
    EXPECT_EQ(splitter.split(blanks + "x"), (Pieces{blanks + "x"}));
}

TEST(AddedTokenSplitter, SameSplitsAsTheAlternationOnFixtureTokens) {
    std::mt19937 random(5);
    for (const char* family : {"whisper-multilingual", "whisper-english", "roberta", "t5", "phi-3", "mistral"}) {
        std::vector<AddedTokenSplitter::Entry> entries = fixtureEntries(family);
        ASSERT_FALSE(entries.empty()) << family;
        // Some entries swallow blanks, as RoBERTa's "<mask>" does.
        for (std::size_t i = 0; i < entries.size(); i += 3) entries[i].lstrip = true;
        for (std::size_t i = 1; i < entries.size(); i += 5) entries[i].rstrip = true;
        const AddedTokenSplitter splitter(entries);
        const std::vector<std::string> fillers{" ", "  ", "\n", "Hello", "caf\xC3\xA9", "<", "|", ">", "0.00", "<|",
                                               "\xE4\xB8\xAD", "\xC2\xA0"};
        for (int round = 0; round < 150; ++round) {
            std::string text;
            const int parts = 1 + static_cast<int>(random() % 8);
            for (int p = 0; p < parts; ++p) {
                if (random() % 2 == 0) {
                    text += entries[random() % entries.size()].content;
                } else {
                    text += fillers[random() % fillers.size()];
                }
            }
            ASSERT_EQ(splitter.split(text), splitter.referenceSplit(text)) << family << ": " << text;
        }
    }
}

}  // namespace
}  // namespace tokenizers
