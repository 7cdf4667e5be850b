#pragma once

// What the text decoder hands to the caller's progress callback after every
// decoded token.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/TranscriptionTimings.h"

namespace zaziziroda {

struct TranscriptionProgress {
    TranscriptionTimings timings;         // the decoding timings so far
    std::string text;                     // the text decoded so far in the current window
    std::vector<std::int64_t> tokens;     // the tokens decoded so far in the current window
    std::optional<float> temperature;     // the sampling temperature
    std::optional<float> avgLogprob;      // the average log-probability of the tokens so far
    std::optional<float> compressionRatio;  // the compression ratio of the text so far
    std::int64_t windowId = 0;            // the index of the window being decoded
};

// The caller's progress callback: receives a report after every decoded token
// and answers false to stop the current decoding call early (nothing or true
// lets it go on). Called from worker threads.
using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

}  // namespace zaziziroda
