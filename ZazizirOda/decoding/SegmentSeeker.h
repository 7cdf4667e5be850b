#pragma once

// The engine's segment stage. After a window has been decoded it cuts the
// window's tokens into timed segments at pairs of adjacent timestamp tokens
// (0.02 s steps from the window start), decides where the next window
// starts, and skips windows judged to hold no speech. When word timestamps
// are asked for it aligns the tokens with the encoder frames by dynamic time
// warping over the decoder's cross-attention weights, groups them into
// words, repairs implausibly long words and attaches punctuation.
//
//   SegmentSeeker seeker;
//   auto [seek, segments] = seeker.findSeekPointAndSegments(result, options, 0, 0, 480000, 16000,
//                                                           tokens.timeTokenBegin, tokens.specialTokenBegin,
//                                                           tokenizer);
//
// Holds no state: one instance may serve several transcriptions at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ZazizirOda/core/SegmentSeeking.h"
#include "ZazizirOda/core/WordTiming.h"

namespace zaziziroda {

// A warping path: token rows and encoder frames, from start to end.
struct AlignmentPath {
    std::vector<std::int64_t> textIndices;
    std::vector<std::int64_t> timeIndices;

    friend bool operator==(const AlignmentPath&, const AlignmentPath&) = default;
};

// (cost, step) of one warping cell; steps: 0 diagonal, 1 up, 2 left.
struct CostAndTrace {
    double cost;
    int trace;
};

// The typical and the longest plausible word duration of a window, seconds.
struct WordDurationConstraints {
    float median;
    float max;
};

class SegmentSeeker : public SegmentSeeking {
public:
    SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                  std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                  std::int64_t segmentSize, std::int64_t sampleRate,
                                                  std::int64_t timeToken, std::int64_t specialToken,
                                                  const WhisperTokenizer& tokenizer) const override;

    // Rows of the alignment weights are those of the tokens fed to the
    // decoder, counted from the start-of-transcript token (a previous-text
    // prompt in the options moves them down). Throws WhisperError
    // (segmentingFailed) for weights of another shape or element type, or
    // with fewer rows than the segments have tokens.
    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::MLMultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) const override;

    // The cheapest monotone path through -matrix, a float16 [N, F] array.
    // Ties prefer the left step, then the up step. Throws WhisperError
    // (segmentingFailed) for another shape.
    AlignmentPath dynamicTimeWarping(const platform::MLMultiArray& matrix) const;
    static CostAndTrace minCostAndTrace(double costDiagonal, double costUp, double costLeft, double matrixValue);
    // The trace matrix has N + 1 rows of F + 1 steps.
    static AlignmentPath backtrace(const std::vector<std::vector<int>>& traceMatrix);

    // Attaches opening marks to the following word and closing marks to the
    // preceding one; runs of marks gather on the same word. Marks that find no
    // word are dropped. The times of the word a mark joins are kept.
    static std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment,
                                                     std::string_view prepended, std::string_view appended);

    // Words of `wordTokenIds` timed from the warping path over `alignmentWeights`
    // ([N, F]); empty when the tokens make fewer than two words.
    std::vector<WordTiming> findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                          const platform::MLMultiArray& alignmentWeights,
                                          const std::vector<float>& tokenLogProbs,
                                          const WhisperTokenizer& tokenizer) const;
    static WordDurationConstraints calculateWordDurationConstraints(const std::vector<WordTiming>& alignment);
    static std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                         float maxDuration);
    static std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(
        const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment,
        std::int64_t seek, float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
        const WhisperTokenizer& tokenizer);
};

// The number of prompt tokens the decoder places before the
// start-of-transcript token for these options (the previous-text prompt).
std::int64_t previousTextPromptLength(const DecodingOptions& options, std::int64_t specialTokenBegin);

}  // namespace zaziziroda
