/*
 * Cuts long audio into chunks. chunkAll walks each seek clip window by window. When a window stops
 * short of the clip's end, it asks splitOnMiddleOfLongestSilence for a cut, and that method runs
 * the shared, read-only detector over the second half of the window. Each chunk copies its samples
 * out of the input, so the chunks do not depend on the input vector once returned.
 */
#include "ZazizirOda/audio/VADAudioChunker.h"

#include <algorithm>

#include "ZazizirOda/audio/EnergyVAD.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/WhisperError.h"

namespace zaziziroda {

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) const {
    const auto count = static_cast<std::int64_t>(audioArray.size());
    // This test comes before the length check, so empty audio with maxChunkLength 0 still gives
    // one empty chunk at offset 0.
    if (count <= maxChunkLength) return {AudioChunk{0, audioArray}};
    // A window of no samples would never move the cut forward.
    if (maxChunkLength < 1) throw WhisperError::audioProcessingFailed("Chunk length must be at least one sample");

    const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    for (const auto& [start, clipEnd] : options.prepareSeekClips(count)) {
        // Once a cut reaches limit, no new chunk starts. For example, a clip 0..100000 with
        // padding 16000 has limit 84000.
        const std::int64_t limit = clipEnd - windowPadding_;
        // The samples end where the audio ends, whatever the clip says.
        const std::int64_t end = std::min(clipEnd, count);
        // A clip no longer than the padding gives no chunk at all.
        if (start >= limit) continue;
        std::int64_t chunkStart = start;
        for (;;) {
            if (chunkStart < 0 || chunkStart >= count) {
                throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            }
            const std::int64_t windowEnd = chunkStart + maxChunkLength;
            // A window that reaches the clip's end is cut there. Otherwise the cut is searched in
            // the window, clamped to the audio. For example, chunkStart 0, maxChunkLength 480000
            // and end 1000000 search [0, 480000).
            const std::int64_t cut = windowEnd >= end
                                         ? end
                                         : splitOnMiddleOfLongestSilence(audioArray, chunkStart, std::min(windowEnd, count));
            // A cut that is not past the start would repeat the same window forever, so the clip
            // ends instead.
            if (cut <= chunkStart) break;
            Logging::debug("Found chunk from " + std::to_string(chunkStart) + " to " + std::to_string(cut));
            chunks.push_back(AudioChunk{chunkStart, std::vector<float>(audioArray.begin() + chunkStart, audioArray.begin() + cut)});
            // The last chunk of a clip may end past limit. Cutting also stops at the end of the
            // audio, even when the clip runs further.
            if (cut >= limit || cut >= count) break;
            chunkStart = cut;
        }
    }
    return chunks;
}

std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray, std::int64_t startIndex,
                                                            std::int64_t endIndex) const {
    // For start 0 and end 480000, mid is 240000, so only the last 240000 samples are searched for
    // silence.
    const std::int64_t mid = startIndex + (endIndex - startIndex) / 2;
    const auto secondHalf = std::span(audioArray).subspan(static_cast<std::size_t>(mid), static_cast<std::size_t>(endIndex - mid));
    const auto silence = vad_->findLongestSilence(vad_->voiceActivity(secondHalf));
    // With no silence found, the cut stays at the window's end and the chunk is a full window.
    if (!silence) return endIndex;
    // The detector reports frames of the second half. The middle frame times the frame length
    // gives samples from mid. For example, frames 10..20 with a frame length of 1600 give 240000 +
    // 15 * 1600 = 264000.
    const std::int64_t cut = mid + (silence->startIndex + (silence->endIndex - silence->startIndex) / 2) * vad_->frameLengthSamples();
    // A detector of our caller's making may report frames beyond the samples
    // it was given: a cut never leaves the window it was searched in.
    return std::min(cut, endIndex);
}

}  // namespace zaziziroda
