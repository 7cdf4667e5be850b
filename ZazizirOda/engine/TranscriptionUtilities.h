#pragma once

// Combining and reshaping transcription results: merging several results
// into one, moving a segment onto a later point of the timeline, rendering
// segments as lines, and finding where two word lists stop agreeing.
//
//   auto merged = TranscriptionUtilities::mergeTranscriptionResults({first, nullptr, second});
//   merged->text();  // first's text, two blanks, second's text
//
// Pure functions of their arguments: results are read through their own
// locks and never changed, so any thread may call them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/TranscriptionResult.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/WordTiming.h"

namespace zaziziroda {

struct TranscriptionUtilities {
    // One result from many. The text is the confirmed words concatenated
    // when they are given, else the texts joined with one blank (an absent
    // result counts as empty text). Segments, language and timings come from
    // the present results only; the answer has no seek time.
    static std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
        const std::vector<std::shared_ptr<TranscriptionResult>>& results,
        const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

    // A copy moved `seekTime` seconds later: seek by the truncated sample
    // count, start, end and every word's times by the seconds.
    static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

    // "[start --> end] text" with two decimals, or the text alone.
    static std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                   bool withTimestamps = true);

    // The leading words on which both lists agree after normalisation (case,
    // hyphens, punctuation and blank runs ignored), taken from the second list.
    static std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                           const std::vector<WordTiming>& words2);
    // The second list after that common prefix.
    static std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                              const std::vector<WordTiming>& words2);
};

// Free forms of the same operations.
inline std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt) {
    return TranscriptionUtilities::mergeTranscriptionResults(results, confirmedWords);
}
inline std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                       const std::vector<WordTiming>& words2) {
    return TranscriptionUtilities::findLongestCommonPrefix(words1, words2);
}
inline std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                          const std::vector<WordTiming>& words2) {
    return TranscriptionUtilities::findLongestDifferentSuffix(words1, words2);
}

}  // namespace zaziziroda
