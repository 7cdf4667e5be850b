#pragma once

// Cutting long recordings into pieces that are transcribed on their own, and
// putting the pieces' results back on one timeline.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ZazizirOda/core/AudioChunk.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/Outcome.h"
#include "ZazizirOda/core/TranscriptionResult.h"

namespace zaziziroda {

class AudioChunking {
public:
    virtual ~AudioChunking() = default;

    // The 16 kHz samples cut into chunks of at most `maxChunkLength` samples,
    // in timeline order. Throws WhisperError.
    virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) const = 0;

    // Moves every successful chunk's segments, words and seek time by the
    // chunk's offset (changing the result objects in place) and returns the
    // results of all successful chunks in chunk order. Failed chunks are
    // logged and left out. Needs one chunk per outcome, in the same order:
    // fewer chunks than outcomes fail with WhisperError (transcriptionFailed)
    // before any result is touched.
    virtual std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
        const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
        const std::vector<AudioChunk>& audioChunks) const;
};

}  // namespace zaziziroda
