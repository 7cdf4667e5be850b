#pragma once

// The format of PCM audio in memory: 32-bit float samples at a sample rate,
// with a number of channels, either one plane per channel (the standard
// layout) or all channels interleaved in one plane.

#include <cstdint>
#include <optional>

namespace platform {

class AudioFormat {
public:
    // The rate must be positive and finite and there must be at least one
    // channel; otherwise the program stops. Use make() for untrusted values.
    AudioFormat(double sampleRate, std::uint32_t channelCount, bool interleaved = false);

    // The same, answering nothing for an unusable rate or channel count.
    static std::optional<AudioFormat> make(double sampleRate, std::uint32_t channelCount,
                                           bool interleaved = false) noexcept;

    double sampleRate() const noexcept { return sampleRate_; }
    std::uint32_t channelCount() const noexcept { return channelCount_; }
    bool isInterleaved() const noexcept { return interleaved_; }

    // Bytes of one frame within one plane: 4 per channel when interleaved,
    // 4 otherwise.
    std::uint32_t bytesPerFrame() const noexcept {
        return static_cast<std::uint32_t>(sizeof(float)) * samplesPerFrame();
    }
    // Samples of one frame within one plane.
    std::uint32_t samplesPerFrame() const noexcept { return interleaved_ ? channelCount_ : 1; }
    // Planes of sample data: one per channel, or one when interleaved.
    std::uint32_t planeCount() const noexcept { return interleaved_ ? 1 : channelCount_; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;

private:
    AudioFormat(double sampleRate, std::uint32_t channelCount, bool interleaved, int) noexcept
        : sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved) {}

    double sampleRate_;
    std::uint32_t channelCount_;
    bool interleaved_;
};

}  // namespace platform
