#pragma once

// Appending a stretch of one audio buffer to another.

#include <cstdint>

#include "platform/audio/AudioPCMBuffer.h"

namespace zaziziroda {

// Appends `frameCount` frames of `source`, from `startingFrame`, after the
// frames in use in `receiver`, shortening the copy to the receiver's free
// room (logged at debug level). Answers false, leaving the receiver
// untouched, when the formats differ ("Format mismatch", debug) or the source
// holds fewer frames ("Insufficient audio in buffer", error). Only the first
// plane is copied.
bool appendContents(platform::AudioPCMBuffer& receiver, const platform::AudioPCMBuffer& source,
                    std::uint64_t startingFrame, std::uint32_t frameCount);

}  // namespace zaziziroda
