#pragma once

// A buffer of PCM float audio: a format, a capacity in frames, the number of
// frames in use (the frame length) and the sample planes.
//
// Plane p of a non-interleaved buffer holds channel p, one sample per frame;
// the single plane of an interleaved buffer holds every channel of frame f at
// f * channelCount ... f * channelCount + channelCount - 1. Every plane has
// room for frameCapacity() frames and starts zero-filled. Copying a buffer
// copies its samples.
//
// Threads: like a plain array. Const members may run concurrently, and
// threads may write disjoint samples of the planes at once; changing the
// frame length needs exclusive access.

#include "platform/audio/AudioFormat.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class AudioPCMBuffer {
public:
    // An empty (frame length 0), zero-filled buffer.
    AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity);

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::uint32_t frameLength() const noexcept { return frameLength_; }
    // The frame length must not exceed the capacity; otherwise the program stops.
    void setFrameLength(std::uint32_t frameLength);

    std::uint32_t planeCount() const noexcept { return format_.planeCount(); }

    // The start of a plane (room for frameCapacity() frames); the plane index
    // must be below planeCount().
    float* floatChannelData(std::uint32_t plane);
    const float* floatChannelData(std::uint32_t plane) const;

    // The samples of a plane's frames in use.
    std::span<float> plane(std::uint32_t plane);
    std::span<const float> plane(std::uint32_t plane) const;

private:
    std::size_t planeSize() const noexcept {
        return static_cast<std::size_t>(frameCapacity_) * format_.samplesPerFrame();
    }

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<float> samples_;
};

}  // namespace platform
