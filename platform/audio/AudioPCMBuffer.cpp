/*
 * Keeps every plane in one contiguous vector, with plane p starting at p × planeSize(), where
 * planeSize() is capacity × samplesPerFrame. Example: non-interleaved stereo with capacity 512
 * gives plane 1 starting at sample 512. Interleaved stereo with the same capacity gives one plane
 * of 1024 samples. plane() covers only the frames in use, frameLength × samplesPerFrame samples.
 */
#include "platform/audio/AudioPCMBuffer.h"

#include "platform/base/Precondition.h"

#include <algorithm>

namespace platform {

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // At least one sample, so every plane pointer is valid even at capacity 0.
    samples_.assign(std::max<std::size_t>(planeSize() * format_.planeCount(), 1), 0.0f);
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frameLength) {
    VELMORAND_PRECONDITION(frameLength <= frameCapacity_,
                           "AudioPCMBuffer: frame length exceeds the frame capacity");
    // Lowering the length leaves the samples beyond it in place; only the view from plane()
    // shrinks.
    frameLength_ = frameLength;
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t plane) {
    VELMORAND_PRECONDITION(plane < planeCount(), "AudioPCMBuffer: no such plane");
    return samples_.data() + plane * planeSize();
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t plane) const {
    VELMORAND_PRECONDITION(plane < planeCount(), "AudioPCMBuffer: no such plane");
    return samples_.data() + plane * planeSize();
}

std::span<float> AudioPCMBuffer::plane(std::uint32_t plane) {
    return {floatChannelData(plane),
            static_cast<std::size_t>(frameLength_) * format_.samplesPerFrame()};
}

std::span<const float> AudioPCMBuffer::plane(std::uint32_t plane) const {
    return {floatChannelData(plane),
            static_cast<std::size_t>(frameLength_) * format_.samplesPerFrame()};
}

}  // namespace platform
