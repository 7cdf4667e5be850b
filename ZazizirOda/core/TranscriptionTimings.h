#pragma once

// How long each stage of the engine took and how often it ran. Durations are
// seconds of wall-clock time; counters are whole numbers stored as doubles;
// `pipelineStart` and `firstTokenTime` are seconds on the absolute clock
// (AbsoluteClock), starting at the largest finite double so that the earliest
// start wins. An aggregate: set fields by name,
//   TranscriptionTimings timings{.decodingWordTimestamps = 1.5};
// (the word-timestamp alignment time is stored in `decodingWordTimestamps`).

#include <limits>
#include <string_view>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

struct TranscriptionTimings {
    double pipelineStart = std::numeric_limits<double>::max();
    double firstTokenTime = std::numeric_limits<double>::max();
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // Plain divisions: a zero divisor gives an infinity or NaN.
    double tokensPerSecond() const noexcept { return totalDecodingLoops / fullPipeline; }
    double realTimeFactor() const noexcept { return fullPipeline / inputAudioSeconds; }
    double speedFactor() const noexcept { return inputAudioSeconds / fullPipeline; }

    friend bool operator==(const TranscriptionTimings&, const TranscriptionTimings&) = default;

    // One object with all 34 fields as numbers, in field order. Throws
    // JSONEncodingError for a non-finite field.
    OrderedJSON toJSON(std::string_view path = {}) const;
    // All 34 keys are required; other keys are ignored. Throws JSONDecodingError.
    static TranscriptionTimings fromJSON(const OrderedJSON& value, std::string_view path = {});
};

}  // namespace zaziziroda
