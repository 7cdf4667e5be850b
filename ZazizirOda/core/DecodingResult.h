#pragma once

// The decoder state kept after a window, and the outcome of decoding one
// window.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/DecodingFallback.h"
#include "ZazizirOda/core/TranscriptionTimings.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

// The same tensors as the fields of the same names in DecodingInputs; shared
// views, not written after the result is handed out.
struct DecodingCache {
    std::optional<platform::MLMultiArray> keyCache;
    std::optional<platform::MLMultiArray> valueCache;
    std::optional<platform::MLMultiArray> alignmentWeights;
};

struct DecodingResult {
    std::string language;                          // the code used or detected for the window
    std::map<std::string, float> languageProbs;    // language code -> probability, when detected
    std::vector<std::int64_t> tokens;
    std::vector<std::map<std::int64_t, float>> tokenLogProbs;  // per token: id -> log-probability
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    std::optional<DecodingFallback> fallback;

    // Empty texts and lists, zero floats, and no cache, timings or fallback.
    static DecodingResult emptyResults() { return DecodingResult{}; }
};

}  // namespace zaziziroda
