// The priority-queue merge gives the same pieces as the rank-ordered rescan
// with real merge tables, over the words of the fixture texts and over long
// words such as base64 or minified code.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "Tokenizers/BPETokenizer.h"
#include "tests/Tokenizers/FixtureTokenizers.h"

namespace tokenizers::testing {
namespace {

std::string fixtureText(const std::string& relative, std::size_t limit) {
    std::ifstream in(std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / relative, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str().substr(0, limit);
}

TEST(BytePairFixtures, PriorityQueueEqualsRescanOnRealMerges) {
    const std::string text = fixtureText("reference/gpt2.json", 1 << 20) + fixtureText("t5/tokenizer.json", 60000) +
                             fixtureText("llama/SOURCES.md", 1 << 20);
    for (const char* family : {"whisper-multilingual", "llama"}) {
        const auto tokenizer = fixtureTokenizer(family);
        const auto* model = dynamic_cast<const BPETokenizer*>(&tokenizer->model());
        ASSERT_NE(model, nullptr);
        std::size_t merged = 0;
        // Short slices: the Llama pipeline keeps a whole slice as one word,
        // and rescanning is quadratic in its length.
        for (std::size_t start = 0; start < text.size(); start += 256) {
            for (const std::string& word : tokenizer->preTokenize(tokenizer->normalize(text.substr(start, 256)), {})) {
                ASSERT_EQ(model->merger().merge(word), model->merger().rescanMerge(word)) << family << ": " << word;
                merged += word.size();
            }
        }
        EXPECT_GT(merged, text.size() / 2);
    }
}

TEST(BytePairFixtures, LongWordsMergeAlike) {
    const auto tokenizer = fixtureTokenizer("gpt2");
    const auto& merger = dynamic_cast<const BPETokenizer&>(tokenizer->model()).merger();
    std::mt19937 random(3);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (int i = 0; i < 3000; ++i) base64.push_back(alphabet[random() % alphabet.size()]);
    EXPECT_EQ(merger.merge(base64), merger.rescanMerge(base64));
    std::string minified;
    while (minified.size() < 3000) minified += "function(a,b){return a.map(b)};var";
    EXPECT_EQ(merger.merge(minified), merger.rescanMerge(minified));
}

}  // namespace
}  // namespace tokenizers::testing
