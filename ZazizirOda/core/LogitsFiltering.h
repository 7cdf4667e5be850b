#pragma once

// A logits filter: before every sampling step the decoder passes the logits
// through an ordered list of filters. A filter never rescales scores; it only
// writes negative infinity (float16 0xFC00) over tokens that must not be
// chosen at this step. Filters are immutable after construction and may be
// shared between decoders.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;

    // Changes `logits` (float16, shape [1, 1, V]) in place and returns the
    // same array. `tokens` are the window's tokens so far, from the first
    // prompt token to the last sampled one. Never throws.
    virtual platform::MLMultiArray filterLogits(const platform::MLMultiArray& logits,
                                                const std::vector<std::int64_t>& tokens) const = 0;
};

}  // namespace zaziziroda
