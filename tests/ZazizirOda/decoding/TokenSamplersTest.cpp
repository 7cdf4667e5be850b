/*
 * Checks GreedyTokenSampler: how it picks the next token from half-precision logits, greedily at
 * temperature 0 and otherwise by a uniform draw over the top-k. It also checks the log-probability
 * it records, how it closes text, and how seeds fix its draws. Each update takes the tokens and
 * log-probabilities so far plus a [1, 1, V] logits array, and returns them with one entry
 * appended. Expected values come from logSoftmaxAt, computed in double over the same values, so
 * comparisons allow a small tolerance.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "ZazizirOda/decoding/TokenSamplers.h"
#include "platform/base/Float16.h"

namespace zaziziroda {
namespace {

using platform::Float16;
using platform::MLMultiArray;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// End token id for every sampler here; in kLogits it is index 7, with logit 0.
constexpr std::int64_t kEnd = 7;

MLMultiArray logitsOf(std::vector<float> values) {
    MLMultiArray logits({1, 1, static_cast<std::int64_t>(values.size())}, platform::MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) logits.atLinear<Float16>(std::int64_t(i)) = Float16(values[i]);
    return logits;
}

// Reference log-softmax of values[at] after scaling every logit by scale; scale 2.0 matches
// temperature 0.5. Logits of -infinity add exp(-inf) = 0 to the sum.
double logSoftmaxAt(const std::vector<float>& values, std::size_t at, double scale = 1.0) {
    double sum = 0;
    for (float v : values) sum += std::exp(double(v) * scale);
    return double(values[at]) * scale - std::log(sum);
}

// Builds a sampler that ends on kEnd, with only topK set in the options.
GreedyTokenSampler sampler(float temperature, std::int64_t topK = 5) {
    return GreedyTokenSampler(Float16(temperature), kEnd, DecodingOptions({.topK = topK}));
}

// Token 1 is best (3.0), then 2 (2.0) and 0 (1.0); tokens 3 and 5 are -infinity, and token 6 has
// the lowest finite logit.
const std::vector<float> kLogits{1.0f, 3.0f, 2.0f, kNegInf, 0.5f, kNegInf, -1.0f, 0.0f};

TEST(GreedyTokenSamplerTest, TemperatureZeroTakesTheBestTokenWithItsLogSoftmax) {
    auto greedy = sampler(0.0f);
    // Tokens 9 and 4 and their log-probabilities pass through unchanged, and the pick is appended
    // after them.
    const SamplingResult result = greedy.update({9, 4}, logitsOf(kLogits), {0.0f, -0.5f});
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{9, 4, 1}));
    ASSERT_EQ(result.logProbs.size(), 3u);
    EXPECT_EQ(result.logProbs[1], -0.5f);
    EXPECT_NEAR(result.logProbs[2], logSoftmaxAt(kLogits, 1), 1e-5);
    // Token 1 is not kEnd, so the text is not completed.
    EXPECT_FALSE(result.completed);
}

TEST(GreedyTokenSamplerTest, TopOneAtATemperatureGivesTheTemperedLogProbability) {
    auto tempered = sampler(0.5f, 1);
    for (int run = 0; run < 5; ++run) {
        const auto result = tempered.update({}, logitsOf(kLogits), {});
        EXPECT_EQ(result.tokens.back(), 1);
        EXPECT_NEAR(result.logProbs.back(), logSoftmaxAt(kLogits, 1, 2.0), 1e-4);  // not 0: not renormalised over top-k
    }
}

TEST(GreedyTokenSamplerTest, TheUniformDrawPicksAlongTheTopKRunningSum) {
    // Tempered at 1: the top three are tokens 1, 2, 0 with probabilities
    // about 0.61, 0.22, 0.08 of the whole vocabulary.
    struct Case {
        double draw;
        std::int64_t token;
    };
    // A draw of 0.0 falls in token 1's share. A draw of 0.70 passes 0.61 but not 0.61 + 0.22 =
    // 0.83, giving token 2. A draw of 0.95 passes 0.83, giving token 0, the third candidate.
    for (const Case c : {Case{0.0, 1}, Case{0.70, 2}, Case{0.95, 0}}) {
        auto random = sampler(1.0f, 3);
        random.setUniformSource([&] { return c.draw; });
        const auto result = random.update({}, logitsOf(kLogits), {});
        EXPECT_EQ(result.tokens.back(), c.token) << c.draw;
        // The recorded log-probability is the plain log-softmax of the drawn token over the whole
        // vocabulary.
        EXPECT_NEAR(result.logProbs.back(), logSoftmaxAt(kLogits, std::size_t(c.token)), 1e-3);
    }
    // A negative temperature is not 0: it draws too (and prefers the lowest logit).
    auto negative = sampler(-1.0f, 1);
    EXPECT_EQ(negative.update({}, logitsOf(kLogits), {}).tokens.back(), 6);
}

TEST(GreedyTokenSamplerTest, TopKIsClampedToTheVocabulary) {
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1000}}) {
        auto random = sampler(1.0f, k);
        random.setUniformSource([] { return 0.999; });
        const auto result = random.update({}, logitsOf(kLogits), {});
        // k clamps to 1 (always the best) or to V (any finite token).
        if (k < 1) {
            EXPECT_EQ(result.tokens.back(), 1) << k;
        }
        // A finite log-probability shows the draw never landed on token 3 or 5, whose logits are
        // -infinity.
        EXPECT_TRUE(std::isfinite(result.logProbs.back())) << k;
    }
}

TEST(GreedyTokenSamplerTest, NoFiniteLogitEndsTheTextInsteadOfDrawing) {
    for (float temperature : {0.0f, 0.7f}) {
        auto any = sampler(temperature);
        // With every logit at -infinity, there is nothing to draw from.
        const auto result = any.update({3}, logitsOf(std::vector<float>(8, kNegInf)), {0.0f});
        EXPECT_EQ(result.tokens.back(), kEnd);
        EXPECT_TRUE(result.completed);
        EXPECT_TRUE(std::isfinite(result.logProbs.back()));
        // The end token's log-probability is a finite number below -1e30, not -infinity.
        EXPECT_LT(result.logProbs.back(), -1e30f);
    }
}

TEST(GreedyTokenSamplerTest, SuppressedTokensAreNeverDrawn) {
    auto random = sampler(1.0f, 8);
    double draw = 0;
    random.setUniformSource([&] { return draw; });
    // Sweeps the draw over 0, 0.01, ... 0.99 with top-k 8, which covers the whole vocabulary,
    // including both -infinity tokens.
    for (draw = 0; draw < 1.0; draw += 0.01) {
        const auto token = random.update({}, logitsOf(kLogits), {}).tokens.back();
        EXPECT_NE(token, 3);
        EXPECT_NE(token, 5);
    }
}

TEST(GreedyTokenSamplerTest, ASeedInTheOptionsRepeatsTheDraws) {
    // Eight nearly equal tokens: forty draws show any difference of stream.
    const std::vector<float> flat{1.0f, 1.01f, 1.02f, 1.03f, 1.04f, 1.05f, 1.06f, 1.07f};
    auto draws = [&](std::optional<std::int64_t> seed) {
        GreedyTokenSampler random(Float16(1.0f), kEnd, DecodingOptions({.topK = 8, .seed = seed}));
        std::vector<std::int64_t> tokens;
        for (int i = 0; i < 40; ++i) tokens.push_back(random.update({}, logitsOf(flat), {}).tokens.back());
        return tokens;
    };
    const std::vector<std::int64_t> seven = draws(7);
    EXPECT_EQ(draws(7), seven);
    EXPECT_NE(draws(8), seven);
    EXPECT_EQ(std::set<std::int64_t>(seven.begin(), seven.end()).size(), 8u) << "a seeded stream still spreads";

    // Derived streams: one per window and attempt, repeatable, distinct.
    EXPECT_EQ(GreedyTokenSampler::streamSeed(7, 1, 2), GreedyTokenSampler::streamSeed(7, 1, 2));
    // Argument order matters: (7, 1, 2) and (7, 2, 1) give different seeds.
    EXPECT_NE(GreedyTokenSampler::streamSeed(7, 1, 2), GreedyTokenSampler::streamSeed(7, 2, 1));
    EXPECT_NE(GreedyTokenSampler::streamSeed(7, 0, 0), GreedyTokenSampler::streamSeed(8, 0, 0));
    auto first = GreedyTokenSampler::seededUniformSource(99), second = GreedyTokenSampler::seededUniformSource(99);
    for (int i = 0; i < 5; ++i) {
        const double value = first();
        EXPECT_EQ(value, second());
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
    }
}

TEST(GreedyTokenSamplerTest, FinalizeClosesTheTextOnce) {
    auto greedy = sampler(0.0f);
    // finalize appends kEnd with log-probability 0 unless the text already ends in kEnd, which it
    // leaves as it is; every result is marked completed.
    EXPECT_EQ(greedy.finalize({}, {}), (SamplingResult{{kEnd}, {0.0f}, true}));
    EXPECT_EQ(greedy.finalize({4, 2}, {0.0f, -1.0f}), (SamplingResult{{4, 2, kEnd}, {0.0f, -1.0f, 0.0f}, true}));
    EXPECT_EQ(greedy.finalize({4, kEnd}, {0.0f, -1.0f}), (SamplingResult{{4, kEnd}, {0.0f, -1.0f}, true}));
    // A logit of 9 at index 7 makes kEnd the greedy pick, so update marks the result completed.
    const auto last = greedy.update({4}, logitsOf({0, 0, 0, 0, 0, 0, 0, 9.0f}), {0.0f});
    EXPECT_TRUE(last.completed);
}

TEST(BeamSearchTokenSamplerTest, IsDeclaredButNotImplemented) {
    BeamSearchTokenSampler beam(5, kEnd, 1.0f);
    EXPECT_EQ(beam.beamSize(), 5);
    EXPECT_DEATH(beam.update({}, logitsOf(kLogits), {}), "Not implemented: update");
    EXPECT_DEATH(BeamSearchTokenSampler(0, kEnd, 1.0f), "Invalid beam size 0");
}

}  // namespace
}  // namespace zaziziroda
