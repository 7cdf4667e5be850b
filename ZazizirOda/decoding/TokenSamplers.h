#pragma once

// Token samplers: a step turns the filtered logits into the next token and
// its log-probability and appends both to copies of the running lists.
//
//   GreedyTokenSampler sampler(Float16(0.0f), specialTokens.endToken, options);
//   SamplingResult step = sampler.update(tokens, logits, logProbs);
//   if (step.completed) ...
//
// GreedyTokenSampler: at temperature 0 the most probable token; at any other
// temperature (negative ones too) a random draw among the top-k tokens of the
// tempered distribution. The log-probability is that of the chosen token
// under the softmax of the whole (tempered) vocabulary, not renormalised over
// the top k. A sampler keeps no state between calls; one object is used by
// one decoding call at a time.

#include <cstdint>
#include <functional>
#include <vector>

#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/TokenSampling.h"
#include "platform/base/Float16.h"

namespace zaziziroda {

class GreedyTokenSampler final : public TokenSampling {
public:
    // A uniform draw from [0, 1). Without one installed, a sampler whose
    // options carry a seed draws from a stream of that seed, and any other
    // from a generator seeded by the system's random source.
    using UniformSource = std::function<double()>;

    // A source of uniform draws that repeats for the same seed.
    static UniformSource seededUniformSource(std::uint64_t seed);
    // The seed of one stream of draws among many derived from one seed
    // (one per window and attempt, say): distinct streams for distinct
    // (first, second), the same stream for the same three numbers.
    static std::uint64_t streamSeed(std::int64_t seed, std::uint64_t first, std::uint64_t second);

    GreedyTokenSampler(platform::Float16 temperature, std::int64_t eotToken, DecodingOptions decodingOptions);

    platform::Float16 temperature() const { return temperature_; }
    void setTemperature(platform::Float16 value) { temperature_ = value; }
    std::int64_t eotToken() const { return eotToken_; }
    void setEotToken(std::int64_t value) { eotToken_ = value; }
    const DecodingOptions& decodingOptions() const { return decodingOptions_; }
    void setDecodingOptions(DecodingOptions value) { decodingOptions_ = std::move(value); }
    void setUniformSource(UniformSource source) { uniform_ = std::move(source); }

    // When no logit is finite there is nothing to draw from: the step picks
    // `eotToken` with the lowest finite log-probability and logs an error.
    // `topK` is clamped to [1, V].
    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    // Appends `eotToken` with log-probability 0 unless the list already ends
    // with it; always completed.
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;

    struct Choice {
        std::int64_t token = 0;
        float logProb = 0;
    };
    // One draw from `logits` (float16 [1, 1, V]) without touching any list.
    Choice sample(const platform::MLMultiArray& logits);

private:
    platform::Float16 temperature_;
    std::int64_t eotToken_;
    DecodingOptions decodingOptions_;
    UniformSource uniform_;
};

// Declared for completeness: beam search is not implemented, and the engine
// never builds one. update and finalize stop the program.
class BeamSearchTokenSampler final : public TokenSampling {
public:
    // beamSize x patience truncated toward zero must be positive; otherwise
    // the program stops ("Invalid beam size ... or patience ...").
    BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience = 1);

    std::int64_t beamSize() const { return beamSize_; }
    std::int64_t eotToken() const { return eotToken_; }
    float patience() const { return patience_; }
    void reset() { finishedSequences_.clear(); }

    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;

private:
    std::int64_t beamSize_;
    std::int64_t eotToken_;
    float patience_;
    std::int64_t maxCandidates_;
    std::vector<float> finishedSequences_;
};

}  // namespace zaziziroda
