/*
 * Combines several transcription results into one. The merged result's text comes from confirmed
 * words when given, else from the results' texts. Its segments are re-numbered so ids stay unique,
 * its language is that of the first non-null result, and its timings are merged field by field by
 * smallest, largest or sum. The same set of helpers also shifts a segment onto a later place in
 * the audio and formats segments as text lines. It also compares two word lists, after normalizing
 * them, to find their shared start and the remainder of the second.
 */
#include "ZazizirOda/engine/TranscriptionUtilities.h"

#include <algorithm>
#include <cstdio>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/TextExtensions.h"

namespace zaziziroda {

namespace {

// Confirmed words are joined with no separator. Otherwise the texts of the results are joined with
// single spaces, and a null result adds no text but keeps its separator, so [a, null, b] gives "a
// b".
std::string joinedText(const std::vector<std::shared_ptr<TranscriptionResult>>& results,
                       const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text;
    if (confirmedWords) {
        for (const WordTiming& word : *confirmedWords) text += word.word;
        return text;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) text += ' ';
        if (results[i]) text += results[i]->text();
    }
    return text;
}

// Field pointers of the timings by how they merge.
using Field = double TranscriptionTimings::*;
// These fields take the largest value across the results.
constexpr Field kLargest[] = {&TranscriptionTimings::modelLoading, &TranscriptionTimings::prewarmLoadTime,
                              &TranscriptionTimings::encoderLoadTime, &TranscriptionTimings::decoderLoadTime,
                              &TranscriptionTimings::tokenizerLoadTime};
// Durations and run counts add up across the results.
constexpr Field kSummed[] = {
    &TranscriptionTimings::inputAudioSeconds,      &TranscriptionTimings::audioLoading,
    &TranscriptionTimings::audioProcessing,        &TranscriptionTimings::logmels,
    &TranscriptionTimings::encoding,               &TranscriptionTimings::prefill,
    &TranscriptionTimings::decodingInit,           &TranscriptionTimings::decodingLoop,
    &TranscriptionTimings::decodingPredictions,    &TranscriptionTimings::decodingFiltering,
    &TranscriptionTimings::decodingSampling,       &TranscriptionTimings::decodingFallback,
    &TranscriptionTimings::decodingWindowing,      &TranscriptionTimings::decodingKvCaching,
    &TranscriptionTimings::decodingWordTimestamps, &TranscriptionTimings::decodingNonPrediction,
    &TranscriptionTimings::totalAudioProcessingRuns, &TranscriptionTimings::totalLogmelRuns,
    &TranscriptionTimings::totalEncodingRuns,      &TranscriptionTimings::totalDecodingLoops,
    &TranscriptionTimings::totalKVUpdateRuns,      &TranscriptionTimings::totalTimestampAlignmentRuns,
    &TranscriptionTimings::totalDecodingFallbacks, &TranscriptionTimings::totalDecodingWindows,
};

TranscriptionTimings mergedTimings(const std::vector<TranscriptionTimings>& all) {
    TranscriptionTimings merged;
    // Every field starts at 0; without results it stays there.
    merged.pipelineStart = 0;
    merged.firstTokenTime = 0;
    merged.inputAudioSeconds = 0;
    if (all.empty()) return merged;

    // Starts from the first element, so the result is the true minimum even when every value is
    // above zero.
    auto smallest = [&](Field field) {
        double value = all.front().*field;
        for (const auto& timings : all) value = std::min(value, timings.*field);
        return value;
    };
    merged.pipelineStart = smallest(&TranscriptionTimings::pipelineStart);
    merged.firstTokenTime = smallest(&TranscriptionTimings::firstTokenTime);
    for (Field field : kLargest) {
        double value = all.front().*field;
        for (const auto& timings : all) value = std::max(value, timings.*field);
        merged.*field = value;
    }
    for (Field field : kSummed) {
        double sum = 0;
        for (const auto& timings : all) sum += timings.*field;
        merged.*field = sum;
    }
    // The runs may have overlapped: the wall-clock span bounds the summed time.
    double summedPipeline = 0;
    // Worked example: runs starting at 10 and 12, each lasting 5, sum to 10 but end by 17. The
    // span is 17 - 10 = 7, so the merged fullPipeline is 7.
    double latestEnd = all.front().pipelineStart + all.front().fullPipeline;
    for (const auto& timings : all) {
        summedPipeline += timings.fullPipeline;
        latestEnd = std::max(latestEnd, timings.pipelineStart + timings.fullPipeline);
    }
    const double span = latestEnd - merged.pipelineStart;
    merged.fullPipeline = summedPipeline < span ? summedPipeline : span;
    return merged;
}

}  // namespace

std::shared_ptr<TranscriptionResult> TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
    std::string text = joinedText(results, confirmedWords);
    std::vector<TranscriptionSegment> segments;
    std::vector<TranscriptionTimings> timings;
    // Stays the default code when every result is null or the list is empty.
    std::string language(Constants::defaultLanguageCode);
    bool first = true;
    std::int64_t resultIndex = 0;
    for (const auto& result : results) {
        if (!result) continue;
        // The language comes from the first non-null result only.
        if (first) language = result->language();
        first = false;
        timings.push_back(result->timings());
        std::int64_t segmentIndex = 0;
        for (TranscriptionSegment segment : result->segments()) {
            // Unique ids: the result's position in the high half.
            segment.id = (resultIndex << 32) + segmentIndex++;
            segments.push_back(std::move(segment));
        }
        ++resultIndex;
    }
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), std::move(language),
                                                 mergedTimings(timings));
}

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment, float seekTime) {
    TranscriptionSegment updated = segment;
    // Converts at 16000 samples per second, truncated; a 1.5 s shift adds 24000.
    updated.seek += static_cast<std::int64_t>(seekTime * 16000.0f);
    updated.start += seekTime;
    updated.end += seekTime;
    if (updated.words) {
        for (WordTiming& word : *updated.words) {
            word.start += seekTime;
            word.end += seekTime;
        }
    }
    return updated;
}

std::vector<std::string> TranscriptionUtilities::formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                                bool withTimestamps) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const TranscriptionSegment& segment : segments) {
        if (!withTimestamps) {
            lines.push_back(segment.text);
            continue;
        }
        char times[96];
        // Two decimals, giving lines such as "[1.25 --> 3.50] hello".
        std::snprintf(times, sizeof times, "[%.2f --> %.2f] ", static_cast<double>(segment.start),
                      static_cast<double>(segment.end));
        lines.push_back(times + segment.text);
    }
    return lines;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                                        const std::vector<WordTiming>& words2) {
    std::vector<WordTiming> prefix;
    const std::size_t count = std::min(words1.size(), words2.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Stops at the first pair whose normalized words differ. The prefix keeps the entries of
        // words2, so their timings come from the second list.
        if (normalized(words1[i].word) != normalized(words2[i].word)) break;
        prefix.push_back(words2[i]);
    }
    return prefix;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                                           const std::vector<WordTiming>& words2) {
    const std::size_t common = findLongestCommonPrefix(words1, words2).size();
    // The part of words2 after the shared prefix; it is empty when words2 is wholly a prefix of
    // words1.
    return {words2.begin() + static_cast<std::ptrdiff_t>(common), words2.end()};
}

}  // namespace zaziziroda
