// The hand-written byte-level pattern scanner must find exactly the matches
// of the regular-expression engine, over every fixture text and over random
// mixes of the characters where the two could part ways.

#include "Tokenizers/ByteLevelPattern.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "Hub/JsonReader.h"

namespace tokenizers {
namespace {

namespace fs = std::filesystem;

// Checks the count of matches first, so the loop over expected indexes stays inside actual. It
// then reports the text of the first range that differs.
void expectSameMatches(std::string_view text, const std::string& what) {
    // Static, so the reference expression is compiled once for every call.
    static const Regex reference{std::string(byteLevelPattern)};
    const std::vector<TextRange> expected = reference.searchRanges(text);
    const std::vector<TextRange> actual = byteLevelPatternRanges(text);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << what << " match " << i << ": "
                                          << text.substr(expected[i].begin, expected[i].size());
    }
}

// Binary mode keeps "\r\n" and other bytes as they are, so the scanner sees the file exactly as
// stored.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ByteLevelPattern, SameMatchesAsTheExpressionOnAllFixtureTexts) {
    const fs::path root = fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers";
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = readFile(entry.path());
        // In pieces, as the tokenizers see text.
        for (std::size_t start = 0; start < text.size(); start += 1 << 16) {
            std::size_t end = std::min(text.size(), start + (1 << 16));
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            expectSameMatches(std::string_view(text).substr(start, end - start), entry.path().string());
        }
        ++files;
    }
    // Guards against a wrong data path: if no files were walked, the loop above would pass without
    // checking anything.
    EXPECT_GT(files, 20u);
    // The texts inside the files, their escapes resolved: vocabulary pieces
    // of many scripts, reference sentences.
    for (const char* family : {"t5", "whisper-multilingual", "bert-uncased"}) {
        const hub::Config data = hub::JsonReader::readFile(root / family / "tokenizer.json");
        std::string pieces;
        // The vocabulary is either an array of [piece, score] entries or a dictionary keyed by
        // piece. Both are joined into one space-separated text.
        if (const auto* vocab = data["model"]["vocab"].array()) {
            for (const hub::Config& entry : *vocab) pieces += entry[0].string("") + " ";
        } else if (const auto* map = data["model"]["vocab"].dictionary()) {
            for (const auto& [key, value] : *map) pieces += key.string() + " ";
        }
        for (std::size_t start = 0; start < pieces.size(); start += 1 << 16) {
            std::size_t end = std::min(pieces.size(), start + (1 << 16));
            while (end < pieces.size() && (static_cast<unsigned char>(pieces[end]) & 0xC0) == 0x80) ++end;
            expectSameMatches(std::string_view(pieces).substr(start, end - start), family);
        }
    }
}

TEST(ByteLevelPattern, SameMatchesOnRandomMixes) {
    // Mixes blanks, line breaks, contraction letters, digits, punctuation, multi-byte characters
    // and a stray continuation byte, which are the cases where a hand-written scanner could part
    // from the expression.
    const std::vector<std::string> alphabet{
        " ", "  ", "\n", "\t", "\r\n", "'", "s", "t", "re", "ve", "m", "ll", "d", "x", "\xC3\xA9", "e\xCC\x81",
        "1", "\xD9\xA3", "\xE2\x85\xA0", "!", ".", "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80", "\xE4\xB8\xAD",
        "\xF0\x9F\x8E\x89", "\xE2\x80\x8D", "\x0B", "\xC2\x85", "\xEF\xBF\xBD", "\x80"};
    // A fixed seed makes every failing text reproducible.
    std::mt19937 random(11);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        // Lengths run from 0 to 15 pieces, so the empty text is checked as well.
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        expectSameMatches(text, ::testing::PrintToString(text));
    }
}

}  // namespace
}  // namespace tokenizers
