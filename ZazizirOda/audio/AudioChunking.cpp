/*
 * Moves each successful chunk's results from chunk-local time onto the whole recording's timeline.
 * The chunk's seek offset is a sample index at the speech rate, and it becomes seconds: 480000
 * samples at 16 kHz give 30 s. Every segment is moved by that amount, and the result's seek time
 * is set to it, on the shared result objects themselves.
 */
#include "ZazizirOda/audio/AudioChunking.h"

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/base/ErrorDescription.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

std::vector<std::shared_ptr<TranscriptionResult>> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) const {
    // Extra chunks beyond the outcomes are allowed and ignored. Only fewer chunks than outcomes is
    // refused, since that would index past the end of audioChunks.
    if (audioChunks.size() < chunkedResults.size()) {
        throw WhisperError::transcriptionFailed("The number of audio chunks and chunk results must be balanced.");
    }
    std::vector<std::shared_ptr<TranscriptionResult>> updated;
    for (std::size_t i = 0; i < chunkedResults.size(); ++i) {
        const auto& outcome = chunkedResults[i];
        if (!outcome.hasValue()) {
            Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + platform::describeError(outcome.error()));
            continue;
        }
        // The offset passes through a 32-bit float on purpose: the seconds
        // and the samples then agree with each other (251 samples give 250).
        const float offsetSeconds = static_cast<float>(audioChunks[i].seekOffsetIndex) / float(platform::kSpeechSampleRate);
        for (const auto& result : outcome.value()) {
            if (!result) continue;
            // `auto` makes a copy of the segments. The copy is shifted and then written back with
            // setSegments, so a segment at 1.5 s in a 30 s chunk ends up at 31.5 s.
            auto segments = result->segments();
            for (auto& segment : segments) segment = segment.movedBy(offsetSeconds);
            result->setSeekTime(offsetSeconds);
            result->setSegments(std::move(segments));
            updated.push_back(result);
        }
    }
    return updated;
}

}  // namespace zaziziroda
