#pragma once

// Cuts long audio at most every `maxChunkLength` samples, moving each cut
// back to the middle of the longest silence in the second half of its
// window, so cuts fall between words where the audio allows it. A chunker
// holds only its padding and a const detector: one may serve several
// threads at once.

#include <memory>

#include "ZazizirOda/audio/AudioChunking.h"
#include "ZazizirOda/core/VoiceActivityDetector.h"

namespace zaziziroda {

class VADAudioChunker : public AudioChunking {
public:
    // A clip's last `windowPadding` samples never start a new chunk. Without
    // a detector the default EnergyVAD is used.
    explicit VADAudioChunker(std::int64_t windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // Audio no longer than `maxChunkLength` is one chunk. Otherwise each seek
    // clip of the options (the whole audio by default) is cut in turn; a clip
    // whose end lies beyond the audio ends with the audio. Fails with
    // audioProcessingFailed "startIndex is outside the buffer size" when a
    // clip starts outside the audio; a `maxChunkLength` below 1 fails too.
    std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) const override;

    std::int64_t windowPadding() const noexcept { return windowPadding_; }

private:
    std::int64_t splitOnMiddleOfLongestSilence(const std::vector<float>& audioArray, std::int64_t startIndex,
                                               std::int64_t endIndex) const;

    std::int64_t windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace zaziziroda
