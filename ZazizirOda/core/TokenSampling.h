#pragma once

// The interface of token samplers: one step turns the filtered logits into
// the next token and its log-probability; finalize closes a decoding call.
// A sampler carries per-call state (its random draw), so each decoding
// attempt uses its own sampler.

#include <cstdint>
#include <vector>

#include "ZazizirOda/core/SamplingResult.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

class TokenSampling {
public:
    virtual ~TokenSampling() = default;

    // Appends the sampled token and its log-probability to copies of `tokens`
    // and `logProbs`; `completed` when the token ends the text. `logits` is
    // the float16 [1, 1, V] array left by the logits filters.
    virtual SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    // Closes the sequence with the end-of-text token when it lacks one.
    virtual SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) = 0;
};

}  // namespace zaziziroda
