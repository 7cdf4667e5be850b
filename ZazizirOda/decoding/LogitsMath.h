#pragma once

// Vocabulary-wide arithmetic over float16 logits [1, 1, V], shared by the
// timestamp filter and the sampler. Each call reuses a per-thread float
// buffer, so a decoding step allocates nothing once the buffer has grown to
// the vocabulary's size.

#include <cstdint>
#include <span>

#include "platform/base/Float16.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda::logits_math {

// The logits as floats (element i = token i), optionally each multiplied by
// `scale` and rounded back to float16 first. The span lives in this thread's
// buffer until the next call on the same thread.
std::span<float> toFloats(const platform::MLMultiArray& logits);
std::span<float> scaledToFloats(const platform::MLMultiArray& logits, platform::Float16 scale);

// The largest value and the first index holding it; -infinity and index 0
// when no value is greater than -infinity (NaNs are skipped).
struct Maximum {
    float value;
    std::int64_t index;
};
Maximum maximum(std::span<const float> values);

// log(sum(exp(values))): -infinity for an empty span or all -infinity.
// Overwrites nothing.
double logSumExp(std::span<const float> values, float maximum);

// The log-softmax of the whole vocabulary summarised on both sides of
// `split`: the log-sum-exp of the log-probabilities of [split, V), and the
// largest log-probability of [0, split).
struct HalfLogSoftmaxSummary {
    float tailLogSumExp;
    float headMax;
};
HalfLogSoftmaxSummary summarizeLogSoftmax(const platform::MLMultiArray& logits, std::int64_t split);

}  // namespace zaziziroda::logits_math
