#pragma once

// The segment stage: turns a decoded window's tokens into timed segments,
// decides where the next window starts, and adds word timings. The engine's
// default is the decoding subsystem's SegmentSeeker.
//
// Threads: the engine's chunk workers share one seeker, so an
// implementation must serve several windows at once (the default holds no
// state).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/DecodingResult.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/TranscriptionTimings.h"
#include "ZazizirOda/core/WhisperTokenizer.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

// The next window's first sample and the window's segments (none: the window
// holds no speech).
struct SeekPointAndSegments {
    std::int64_t seek = 0;
    std::optional<std::vector<TranscriptionSegment>> segments;
};

class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    // Never throws. `specialToken` is accepted for compatibility and not read:
    // special tokens are recognised through the tokenizer's specialTokens.
    virtual SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                          const DecodingOptions& options, std::int64_t allSegmentsCount,
                                                          std::int64_t currentSeek, std::int64_t segmentSize,
                                                          std::int64_t sampleRate, std::int64_t timeToken,
                                                          std::int64_t specialToken,
                                                          const WhisperTokenizer& tokenizer) const = 0;

    // The segments with their words filled in and their times adjusted to the
    // words. Throws WhisperError (segmentingFailed).
    virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) const = 0;
};

}  // namespace zaziziroda
