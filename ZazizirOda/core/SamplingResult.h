#pragma once

// The outcome of one step of a token sampler.

#include <cstdint>
#include <vector>

namespace zaziziroda {

struct SamplingResult {
    std::vector<std::int64_t> tokens;  // the token sequence after this step
    std::vector<float> logProbs;       // the log-probability of each token of the sequence
    bool completed = false;            // the step produced the end-of-text token

    friend bool operator==(const SamplingResult&, const SamplingResult&) = default;
};

}  // namespace zaziziroda
