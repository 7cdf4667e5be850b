/*
 * Energy-based voice activity detection: frame decisions come from
 * AudioProcessor::calculateVoiceActivityInChunks, and every range, seek-clip and timestamp method
 * builds on voiceActivity() through calculateActiveChunks. Consecutive voiced frames merge into
 * half-open sample ranges. Those ranges are then handed out as sample pairs, as pairs of seconds,
 * or as a flat list of seconds. Constructor arguments are checked before the base class receives
 * them.
 */
#include "ZazizirOda/audio/EnergyVAD.h"

#include <algorithm>
#include <cmath>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/WhisperError.h"

namespace zaziziroda {

namespace {

// Runs in the member initializer, so invalid arguments throw before the base class is built. The
// checks go rate, then frame length, then overlap, and the frame length comes back unchanged.
std::int64_t checkedFrameLength(std::int64_t sampleRate, std::int64_t frameLength, std::int64_t overlap) {
    if (sampleRate < 1) throw WhisperError::audioProcessingFailed("Voice activity detector needs a sample rate of at least 1");
    if (frameLength < 1) throw WhisperError::audioProcessingFailed("Voice activity frame length must be at least one sample");
    if (overlap < 0) throw WhisperError::audioProcessingFailed("Voice activity frame overlap must not be negative");
    return frameLength;
}

}  // namespace

EnergyVAD::EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, checkedFrameLength(sampleRate, frameLengthSamples, frameOverlapSamples),
                            frameOverlapSamples),
      energyThreshold_(energyThreshold) {}

EnergyVAD EnergyVAD::withDurations(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold) {
    // Truncates toward zero: 16 kHz × 0.025 s is 400 samples. A NaN or huge product becomes 0,
    // which the constructor rejects as a frame length but accepts as an overlap. A negative
    // product stays negative and is rejected.
    auto samples = [&](float seconds) {
        const float product = static_cast<float>(sampleRate) * seconds;
        // Not a number, or beyond the integers: no usable frame length.
        if (!(std::abs(product) < 9.0e18f)) return std::int64_t{0};
        return static_cast<std::int64_t>(product);
    };
    return EnergyVAD(sampleRate, samples(frameLength), samples(frameOverlap), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> waveform) const {
    // Makes ceil(count / frame length) frames: 4,000 samples at 1,600 per frame give 3, the last
    // covering samples 3,200 to 4,000. An empty waveform gives none.
    const auto frames = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(waveform.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(waveform, frames, frameLengthSamples(), frameOverlapSamples(),
                                                          energyThreshold_);
}

// Each run of voiced frames becomes one half-open sample range. Range ends use the frame length
// alone, not the overlap, clipped at the waveform's end: decisions [T, T, F, T] with 1,600-sample
// frames over 6,000 samples give [0, 3200) and [4800, 6000).
std::vector<ActivityRange> EnergyVAD::calculateActiveChunks(std::span<const float> waveform) const {
    const auto decisions = voiceActivity(waveform);
    const auto count = static_cast<std::int64_t>(waveform.size());
    const std::int64_t length = frameLengthSamples();
    std::vector<ActivityRange> ranges;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        if (!decisions[i]) continue;
        const auto index = static_cast<std::int64_t>(i);
        const std::int64_t end = std::min((index + 1) * length, count);
        // The first frame, or a voiced frame after a silent one, opens a range; any other voiced
        // frame extends the last range.
        if (i == 0 || !decisions[i - 1]) {
            ranges.push_back({index * length, end});
        } else {
            ranges.back().endIndex = end;
        }
    }
    return ranges;
}

std::int64_t EnergyVAD::voiceActivityIndexToAudioSampleIndex(std::int64_t index) const {
    return index * frameLengthSamples();
}

// Frame 5 with 1,600-sample frames at 16 kHz starts at 0.5 s.
float EnergyVAD::voiceActivityIndexToSeconds(std::int64_t index) const {
    return static_cast<float>(index * frameLengthSamples()) / static_cast<float>(sampleRate());
}

// Finds the longest run of false entries as a half-open range of frame indices. The strict
// comparison keeps the earliest of equally long runs. All-voiced or empty input gives no range.
std::optional<ActivityRange> EnergyVAD::findLongestSilence(const std::vector<bool>& activity) const {
    std::optional<ActivityRange> best;
    const auto count = static_cast<std::int64_t>(activity.size());
    std::int64_t j = 0;
    while (j < count) {
        if (activity[static_cast<std::size_t>(j)]) {
            ++j;
            continue;
        }
        std::int64_t k = j;
        while (k < count && !activity[static_cast<std::size_t>(k)]) ++k;
        if (!best || k - j > best->endIndex - best->startIndex) best = ActivityRange{j, k};
        j = k;
    }
    return best;
}

std::vector<float> EnergyVAD::voiceActivityClipTimestamps(std::span<const float> waveform) const {
    std::vector<float> clips;
    // Each call recomputes the voiced ranges from the waveform.
    for (const auto& [start, end] : calculateSeekTimestamps(waveform)) {
        clips.push_back(start);
        clips.push_back(end);
    }
    return clips;
}

std::vector<std::pair<std::int64_t, std::int64_t>> EnergyVAD::calculateNonSilentSeekClips(std::span<const float> waveform) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (const auto& range : calculateActiveChunks(waveform)) clips.emplace_back(range.startIndex, range.endIndex);
    return clips;
}

std::vector<std::pair<float, float>> EnergyVAD::calculateSeekTimestamps(std::span<const float> waveform) const {
    std::vector<std::pair<float, float>> times;
    const auto rate = static_cast<float>(sampleRate());
    for (const auto& range : calculateActiveChunks(waveform)) {
        // Sample indices divided by the sample rate give seconds.
        times.emplace_back(static_cast<float>(range.startIndex) / rate, static_cast<float>(range.endIndex) / rate);
    }
    return times;
}

}  // namespace zaziziroda
