#pragma once

// Voice-activity detection by loudness: a frame holds voice when its RMS lies
// strictly above the energy threshold. The engine's default detector is
// EnergyVAD() (16 kHz, 0.1-second frames, no overlap, threshold 0.02).
//
// Besides the frame decisions it provides everything a detector offers
// (voiced ranges, the longest silence, index conversions, seek clips), all
// built on voiceActivity(): a detector with another frame rule derives from
// EnergyVAD and overrides that one operation.

#include "ZazizirOda/core/VoiceActivityDetector.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

class EnergyVAD : public VoiceActivityDetector {
public:
    // Throws WhisperError (audioProcessingFailed) for a sample rate or frame
    // length below 1 or a negative overlap: such a detector could not cut
    // audio into frames.
    explicit EnergyVAD(std::int64_t sampleRate = platform::kSpeechSampleRate, std::int64_t frameLengthSamples = 1600,
                       std::int64_t frameOverlapSamples = 0, float energyThreshold = 0.02f);

    // Frame length and overlap in seconds; the sample counts are the rate
    // times the seconds, computed in float and truncated (0.1 s at 16 kHz is
    // 1,600 samples).
    static EnergyVAD withDurations(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);

    float energyThreshold() const noexcept { return energyThreshold_; }

    // One decision per frame: ceil(count / frame length) frames, the last one
    // possibly shorter.
    std::vector<bool> voiceActivity(std::span<const float> waveform) const override;
    std::vector<ActivityRange> calculateActiveChunks(std::span<const float> waveform) const override;
    std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const override;
    float voiceActivityIndexToSeconds(std::int64_t index) const override;
    std::optional<ActivityRange> findLongestSilence(const std::vector<bool>& activity) const override;
    // The voiced ranges in seconds, flattened as start, end, start, end ...
    std::vector<float> voiceActivityClipTimestamps(std::span<const float> waveform) const override;
    // The voiced ranges as (start, end) sample indices.
    std::vector<std::pair<std::int64_t, std::int64_t>> calculateNonSilentSeekClips(
        std::span<const float> waveform) const override;
    // The voiced ranges as (start, end) times in seconds.
    std::vector<std::pair<float, float>> calculateSeekTimestamps(std::span<const float> waveform) const override;

private:
    float energyThreshold_;
};

}  // namespace zaziziroda
