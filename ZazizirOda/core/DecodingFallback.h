#pragma once

// Whether a decoded window must be decoded again at a higher temperature, and
// why.

#include <optional>
#include <string>

#include "ZazizirOda/core/DecodingOptions.h"

namespace zaziziroda {

struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    friend bool operator==(const DecodingFallback&, const DecodingFallback&) = default;

    // The decision from one decoding's statistics; the first test that fires
    // decides, in this order:
    //   1. the first token's log-probability is too low -> fallback, "firstTokenLogProbThreshold"
    //   2. noSpeechProb > noSpeechThreshold             -> no fallback, "silence"
    //   3. compressionRatio > compressionRatioThreshold -> fallback, "compressionRatioThreshold"
    //   4. avgLogProb < logProbThreshold                -> fallback, "logProbThreshold"
    // An unset threshold skips its test; comparisons are strict, and a NaN
    // fails them. Nothing when no test fires.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb) {
        if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
        if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
            return DecodingFallback{false, "silence"};
        }
        if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
            return DecodingFallback{true, "compressionRatioThreshold"};
        }
        if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
            return DecodingFallback{true, "logProbThreshold"};
        }
        return std::nullopt;
    }
};

}  // namespace zaziziroda
