#pragma once

// A piece of a long recording cut by the chunker.

#include <cstdint>
#include <vector>

namespace zaziziroda {

struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;  // index of the chunk's first sample in the whole recording (16 kHz)
    std::vector<float> audioSamples;   // the chunk's samples

    friend bool operator==(const AudioChunk&, const AudioChunk&) = default;
};

}  // namespace zaziziroda
