/*
 * Copies frames from one PCM buffer onto the end of another, after checks on format, source length
 * and channel data. On success the receiver's frame length grows by the frames actually copied.
 */
#include "ZazizirOda/core/AudioBufferExtensions.h"

#include <algorithm>

#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {

bool appendContents(platform::AudioPCMBuffer& receiver, const platform::AudioPCMBuffer& source,
                    std::uint64_t startingFrame, std::uint32_t frameCount) {
    if (!(receiver.format() == source.format())) {
        Logging::debug("Format mismatch");
        return false;
    }
    // The sum is 64-bit, so a large startingFrame cannot wrap this check.
    if (startingFrame + frameCount > source.frameLength()) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    if (receiver.planeCount() == 0 || source.planeCount() == 0) {
        Logging::error("Failed to access float channel data");
        return false;
    }
    // Unsigned arithmetic: room is capacity minus the frames already in use. When room is 0,
    // nothing is copied but the call still succeeds.
    const std::uint32_t room = receiver.frameCapacity() - receiver.frameLength();
    if (frameCount > room) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = room;
    }
    // Floats per frame in the first plane, at four bytes each. For example, 8 bytes per frame
    // gives 2 floats per frame, so 10 frames copy 20 floats.
    const std::uint64_t samplesPerFrame = receiver.format().bytesPerFrame() / 4;
    const float* from = source.floatChannelData(0) + startingFrame * samplesPerFrame;
    float* to = receiver.floatChannelData(0) + static_cast<std::uint64_t>(receiver.frameLength()) * samplesPerFrame;
    std::copy_n(from, static_cast<std::uint64_t>(frameCount) * samplesPerFrame, to);
    // The frame length is raised only after the copy, so the new frames count as in use only once
    // written.
    receiver.setFrameLength(receiver.frameLength() + frameCount);
    return true;
}

}  // namespace zaziziroda
