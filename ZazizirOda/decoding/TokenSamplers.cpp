/*
 * Turns one step of decoder logits into the next token and its log-probability. At temperature
 * zero it takes the argmax, using the half-precision softmax when its maximum is finite. Otherwise
 * it converts the logits to floats scaled by the inverse temperature and draws among the top-k
 * tokens, weighted by their full-vocabulary probabilities. update and finalize wrap this and
 * return copies of the running token and log-probability lists. Seeded uniform sources and
 * streamSeed make draws repeatable, and the beam-search constructor only checks that beam size
 * times patience gives a positive candidate count.
 */
#include "ZazizirOda/decoding/TokenSamplers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/decoding/LogitsMath.h"
#include "platform/base/Precondition.h"

namespace zaziziroda {

using platform::Float16;

namespace {

// The top 53 bits of a 64-bit draw as a double in [0, 1): the same value
// for the same draw on every library.
double unitInterval(std::uint64_t bits) { return double(bits >> 11) * 0x1.0p-53; }

double systemUniform() {
    // Each thread gets its own generator, seeded once from the system random source, so calls from
    // different threads never share generator state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return unitInterval(generator());
}

// Each step (add, xor-shift, multiply by an odd constant) can be undone, so distinct inputs always
// give distinct outputs; streamSeed chains this mix.
std::uint64_t splitMix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// The k best (value, index) pairs in descending value order; equal values
// keep ascending index order.
std::vector<std::pair<float, std::int64_t>> topK(std::span<const float> values, std::int64_t k) {
    // Kept sorted by `better`; one slot beyond k is reserved because a candidate is inserted
    // before the overflow is popped.
    std::vector<std::pair<float, std::int64_t>> best;
    best.reserve(static_cast<std::size_t>(k) + 1);
    auto better = [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::pair<float, std::int64_t> candidate{values[i], static_cast<std::int64_t>(i)};
        // Once k pairs are held, a candidate that does not beat the current worst is skipped
        // without a search; callers pass k of at least 1.
        if (static_cast<std::int64_t>(best.size()) == k && !better(candidate, best.back())) continue;
        // upper_bound places a candidate after any equal pairs, and indices arrive in ascending
        // order, so ties stay by index. Values [3,5,5,1] with k=2 end as (5,1),(5,2).
        best.insert(std::upper_bound(best.begin(), best.end(), candidate, better), candidate);
        if (static_cast<std::int64_t>(best.size()) > k) best.pop_back();
    }
    return best;
}

}  // namespace

GreedyTokenSampler::UniformSource GreedyTokenSampler::seededUniformSource(std::uint64_t seed) {
    // The generator sits behind a shared_ptr, so every copy of the returned function advances one
    // shared stream instead of repeating it.
    auto generator = std::make_shared<std::mt19937_64>(seed);
    return [generator] { return unitInterval((*generator)()); };
}

std::uint64_t GreedyTokenSampler::streamSeed(std::int64_t seed, std::uint64_t first, std::uint64_t second) {
    // Mixing in the seed, then first, then second makes the result depend on all three in order.
    return splitMix(splitMix(splitMix(static_cast<std::uint64_t>(seed)) ^ first) ^ second);
}

GreedyTokenSampler::GreedyTokenSampler(Float16 temperature, std::int64_t eotToken, DecodingOptions decodingOptions)
    : temperature_(temperature), eotToken_(eotToken), decodingOptions_(std::move(decodingOptions)) {
    // A seed in the options installs a repeatable source; a later setUniformSource replaces it.
    if (decodingOptions_.seed) uniform_ = seededUniformSource(static_cast<std::uint64_t>(*decodingOptions_.seed));
}

GreedyTokenSampler::Choice GreedyTokenSampler::sample(const platform::MLMultiArray& logits) {
    const bool greedy = temperature_.toFloat() == 0.0f;  // both zeros are greedy
    if (greedy) {
        const logits_math::HalfSoftmax softmax = logits_math::halfSoftmax(logits);
        // A non-finite maximum falls through to the float path, which either finds a finite
        // maximum there or returns the end-of-text token.
        if (std::isfinite(softmax.maximum)) {
            return {softmax.argmax, static_cast<float>(softmax.maximum - softmax.logNormalizer)};
        }
    }
    const std::span<const float> values =
        greedy ? logits_math::toFloats(logits) : logits_math::scaledToFloats(logits, Float16(1.0f / temperature_.toFloat()));
    const logits_math::Maximum best = logits_math::maximum(values);
    if (!std::isfinite(best.value)) {
        // Nothing to draw from: every logit is suppressed (or not a number).
        // The lowest finite log-probability sends the window to fallback
        // without putting an infinity into averages and written results.
        Logging::error("Sampling error: no finite logit among", values.size(), "tokens, choosing end of text");
        return {eotToken_, std::numeric_limits<float>::lowest()};
    }
    const double logNormalizer = logits_math::logSumExp(values, best.value);
    if (greedy) return {best.index, static_cast<float>(values[static_cast<std::size_t>(best.index)] - logNormalizer)};

    const auto vocabulary = static_cast<std::int64_t>(values.size());
    // Clamping keeps k in [1, V]; for example, a topK of 0 becomes 1, which always picks the top
    // token.
    const std::int64_t k = std::clamp<std::int64_t>(decodingOptions_.topK, 1, vocabulary);
    auto candidates = topK(values, k);
    std::vector<float> probabilities(candidates.size());
    float sum = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // These are full-vocabulary softmax probabilities, so their sum is below 1 unless k covers
        // the whole vocabulary.
        probabilities[i] = static_cast<float>(std::exp(candidates[i].first - logNormalizer));
        sum += probabilities[i];
    }
    // Scaling the uniform draw by the sum renormalises over the top k. For example, with
    // probabilities 0.5 and 0.3 (sum 0.8), a draw of 0.7 gives r = 0.56. The running total 0.5
    // does not pass r, but 0.8 does, so index 1 is chosen with log-probability log 0.3.
    const double r = (uniform_ ? uniform_() : systemUniform()) * sum;
    // If rounding keeps the running total at or below r, the choice stays at index 0, the most
    // probable candidate.
    std::size_t chosen = 0;
    float running = 0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        running += probabilities[i];
        if (running > r) {
            chosen = i;
            break;
        }
    }
    return {candidates[chosen].second, std::log(probabilities[chosen])};
}

SamplingResult GreedyTokenSampler::update(const std::vector<std::int64_t>& tokens,
                                          const platform::MLMultiArray& logits, const std::vector<float>& logProbs) {
    const Choice choice = sample(logits);
    // The step is completed exactly when the chosen token is the end-of-text token.
    SamplingResult result{tokens, logProbs, choice.token == eotToken_};
    result.tokens.push_back(choice.token);
    result.logProbs.push_back(choice.logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<std::int64_t>& tokens,
                                            const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    // An empty list also gets the end-of-text token appended.
    if (tokens.empty() || tokens.back() != eotToken_) {
        result.tokens.push_back(eotToken_);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

// --- BeamSearchTokenSampler ----------------------------------------------------------

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience)
    : beamSize_(beamSize), eotToken_(eotToken), patience_(patience) {
    const double candidates = std::trunc(static_cast<double>(beamSize) * patience);
    // The negated comparison also rejects a NaN product. For example, beam size 5 with patience
    // 0.1 truncates 0.5 to 0 and stops the program.
    if (!(candidates > 0)) {
        platform::preconditionFailure(
            "Invalid beam size " + std::to_string(beamSize) + " or patience " + std::to_string(patience), __FILE__,
            __LINE__);
    }
    maxCandidates_ = static_cast<std::int64_t>(candidates);
}

SamplingResult BeamSearchTokenSampler::update(const std::vector<std::int64_t>&, const platform::MLMultiArray&,
                                              const std::vector<float>&) {
    platform::preconditionFailure("Not implemented: update(tokens:logits:logProbs:)", __FILE__, __LINE__);
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<std::int64_t>&, const std::vector<float>&) {
    platform::preconditionFailure("Not implemented: finalize(tokens:logProbs:)", __FILE__, __LINE__);
}

}  // namespace zaziziroda
