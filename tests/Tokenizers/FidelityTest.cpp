// Exact ids on the fixture tokenizers for the cases where working in
// grapheme clusters, canonical matching or a different tie rule would give
// ids the models never saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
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

// The Unigram tie rule written out plainly over the vocabulary as the file
// gives it, one scalar at a time: for each start position from the left and
// each piece beginning there, shortest first, then (without a one-scalar
// piece) the unknown node, the best total at the start plus the score is a
// candidate for the end; it replaces the best path ending there only when it
// is strictly greater, a piece's total before rounding to float, an unknown
// node's after.
class PlainUnigram {
public:
    explicit PlainUnigram(const hub::Config& tokenizerData) {
        float lowest = 999;
        const hub::Config::Array& vocab = *tokenizerData["model"]["vocab"].array();
        for (std::size_t id = 0; id < vocab.size(); ++id) {
            const hub::Config::Array& entry = *vocab[id].array();
            const std::string piece = *entry.front().string();
            const float score = *entry.back().floating();
            pieces_.emplace(piece, std::pair<int, float>(static_cast<int>(id), score));
            lowest = std::min(lowest, score);
        }
        unknownId_ = static_cast<int>(*tokenizerData["model"]["unk_id"].integer());
        unknownScore_ = lowest - 10;
    }

    Ids ids(const std::string& text) const {
        std::vector<std::size_t> starts;  // byte offsets of the scalars
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        }
        starts.push_back(text.size());
        const std::size_t n = starts.size() - 1;
        struct Best {
            bool reached = false;
            float total = 0;
            std::size_t start = 0;
            int id = 0;
        };
        std::vector<Best> best(n + 1);
        best[0].reached = true;
        const auto offer = [&](std::size_t start, std::size_t end, double total, int id) {
            if (best[end].reached && !(total > best[end].total)) return;
            best[end] = {true, static_cast<float>(total), start, id};
        };
        for (std::size_t start = 0; start < n; ++start) {
            bool oneScalarPiece = false;
            for (std::size_t end = start + 1; end <= n; ++end) {
                const auto found = pieces_.find(text.substr(starts[start], starts[end] - starts[start]));
                if (found == pieces_.end()) continue;
                const auto [id, score] = found->second;
                offer(start, end, static_cast<double>(best[start].total) + score, id);
                if (end == start + 1) oneScalarPiece = true;
            }
            if (!oneScalarPiece) offer(start, start + 1, best[start].total + unknownScore_, unknownId_);
        }
        Ids out;
        for (std::size_t end = n; end > 0; end = best[end].start) out.insert(out.begin(), best[end].id);
        return out;
    }

private:
    std::map<std::string, std::pair<int, float>> pieces_;
    int unknownId_ = 0;
    float unknownScore_ = 0;
};

// Runs of one character have many segmentations of equal score, and which
// one wins is decided by the order of the candidates and by float rounding.
TEST(Fidelity, UnigramTiesOnRunsOfOneCharacter) {
    const auto t5 = fixtureTokenizer("t5");
    const PlainUnigram plain(loadFixture("t5").tokenizerData);
    const std::string marker = "\xE2\x96\x81";  // what the pre-tokenizer puts in front
    for (const char c : std::string("-=x*_.")) {
        for (std::size_t length = 1; length <= 70; ++length) {
            const std::string run(length, c);
            EXPECT_EQ(t5->encode(run, false), plain.ids(marker + run)) << length << " times " << c;
        }
    }
}

TEST(Fidelity, UnigramTiesOnRepeatedCharacters) {
    const TokenId blank = 3, one = 18, three = 14817;  // "▁", "-", "---"
    checkIds({
        {"t5", std::string(13, '-'), {blank, three, three, three, three, one}},
        {"t5", std::string(16, '-'), {blank, three, three, three, three, three, one}},
        {"t5", std::string(3, '-'), {blank, three}},
    });
}

// Rows checked by hand. "▁" x x x: the paths ending in "x" "xx" and in
// "xx" "x" total exactly the same (-22.4957466 with the float totals before
// them); the one whose last piece starts further left is found first and
// stays. Likewise "....." "........" against "........" "....." (-26.1501656).
TEST(Fidelity, UnigramTiesCheckedByHand) {
    using Pieces = std::vector<std::string>;
    const std::string m = "\xE2\x96\x81";
    const struct {
        std::string text;
        Pieces pieces;
    } cases[] = {
        {"xxx", {m, "x", "xx"}},
        {"xxx2", {m, "x", "xx", "2"}},
        {"xxxxx", {m, "x", "xx", "xx"}},
        {std::string(13, '.'), {m, ".....", "........"}},
    };
    const auto t5 = fixtureTokenizer("t5");
    for (const auto& c : cases) EXPECT_EQ(t5->tokenize(c.text), c.pieces) << c.text;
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
