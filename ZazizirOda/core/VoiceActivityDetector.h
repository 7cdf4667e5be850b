#pragma once

// A voice-activity detector: per frame of a sample array, whether it holds
// voice, and what follows from that (voiced ranges, the longest silence,
// index conversions). Frames start every `frameLengthSamples` samples and
// reach `frameOverlapSamples` beyond the next start. The engine's default is
// the audio front end's EnergyVAD (16,000 Hz, 1,600-sample frames, no
// overlap). Detectors hold only constants and may be shared between threads.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zaziziroda {

// A half-open range of sample or frame indices.
struct ActivityRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;

    friend bool operator==(const ActivityRange&, const ActivityRange&) = default;
};

class VoiceActivityDetector {
public:
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples)
        : sampleRate_(sampleRate), frameLengthSamples_(frameLengthSamples), frameOverlapSamples_(frameOverlapSamples) {}
    virtual ~VoiceActivityDetector() = default;

    std::int64_t sampleRate() const noexcept { return sampleRate_; }
    std::int64_t frameLengthSamples() const noexcept { return frameLengthSamples_; }
    std::int64_t frameOverlapSamples() const noexcept { return frameOverlapSamples_; }

    // One decision per frame of `waveform`.
    virtual std::vector<bool> voiceActivity(std::span<const float> waveform) const = 0;
    // Sample ranges of voice, in order.
    virtual std::vector<ActivityRange> calculateActiveChunks(std::span<const float> waveform) const = 0;
    virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const = 0;
    virtual float voiceActivityIndexToSeconds(std::int64_t index) const = 0;
    // The longest run of silent frames (the earliest of equally long ones).
    virtual std::optional<ActivityRange> findLongestSilence(const std::vector<bool>& activity) const = 0;
    virtual std::vector<float> voiceActivityClipTimestamps(std::span<const float> waveform) const = 0;
    virtual std::vector<std::pair<std::int64_t, std::int64_t>> calculateNonSilentSeekClips(
        std::span<const float> waveform) const = 0;
    virtual std::vector<std::pair<float, float>> calculateSeekTimestamps(std::span<const float> waveform) const = 0;

private:
    std::int64_t sampleRate_;
    std::int64_t frameLengthSamples_;
    std::int64_t frameOverlapSamples_;
};

}  // namespace zaziziroda
