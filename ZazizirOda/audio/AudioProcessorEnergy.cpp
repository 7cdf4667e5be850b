// Loudness of sample arrays and frame-wise voice decisions.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/EnergyVAD.h"

namespace zaziziroda {

namespace {

// Sum of squares in eight independent lanes, so the loop vectorises without
// reassociating floating-point additions behind the compiler's back.
float sumOfSquares(std::span<const float> x) {
    // Eight partial sums: the sample at position k of each full block of eight adds into lane k.
    float lanes[8] = {};
    std::size_t i = 0;
    const std::size_t n = x.size();
    for (; i + 8 <= n; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) lanes[k] += x[i + k] * x[i + k];
    }
    // The last n mod 8 samples go into lanes 0 onward, one each; with 11 samples, samples 8, 9 and
    // 10 land in lanes 0, 1 and 2.
    for (std::size_t k = 0; i < n; ++i, ++k) lanes[k] += x[i] * x[i];
    // The lanes combine pairwise in a fixed order, so the same input gives the same sum.
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// An empty span yields 0 instead of dividing zero by zero.
float rms(std::span<const float> x) {
    if (x.empty()) return 0;
    return std::sqrt(sumOfSquares(x) / static_cast<float>(x.size()));
}

}  // namespace

float AudioProcessor::calculateAverageEnergy(std::span<const float> signal) { return rms(signal); }

// avg is the RMS, and max and min are the largest and smallest absolute sample values. For an
// empty signal only avg (0) is set, and max and min keep the Energy defaults.
AudioProcessor::Energy AudioProcessor::calculateEnergy(std::span<const float> signal) {
    Energy energy;
    energy.avg = rms(signal);
    if (signal.empty()) return energy;
    float largest = 0;
    // Starting at infinity lets the first sample set the minimum.
    float smallest = std::numeric_limits<float>::infinity();
    for (float x : signal) {
        const float magnitude = std::abs(x);
        largest = std::max(largest, magnitude);
        smallest = std::min(smallest, magnitude);
    }
    energy.max = largest;
    energy.min = smallest;
    return energy;
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference) {
    // Maps the RMS level in decibels linearly, so that the reference level gives 0 and 0 dB (RMS
    // 1) gives 1. Without a reference the floor amplitude is 0.001, which is -60 dB. An RMS of 0.1
    // (-20 dB) then gives (-20 + 60) / 60 ≈ 0.67. A given reference is floored at 1e-8 to keep its
    // logarithm finite.
    const float level = 20 * std::log10(rms(signal));
    const float amplitude = reference ? std::max(*reference, 1e-8f) : 0.001f;
    const float referenceLevel = 20 * std::log10(amplitude);
    float relative = (level - referenceLevel) / (0 - referenceLevel);
    if (relative > 1) relative = 1;
    // The negated test also catches NaN. An empty or all-zero signal has level -infinity and lands
    // here as 0.
    if (!(relative >= 0)) relative = 0;
    return relative;
}

// Frame i starts at i × frame length and spans the frame length plus the overlap, clipped at the
// end of the signal. A frame counts as voiced when its RMS is strictly above the threshold. A
// non-positive count or frame length gives no decisions.
std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> signal, std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples, float energyThreshold) {
    std::vector<bool> decisions;
    const auto count = static_cast<std::int64_t>(signal.size());
    if (chunkCount <= 0 || frameLengthSamples <= 0) return decisions;
    // Frames that would start beyond the samples are not asked for.
    chunkCount = std::min(chunkCount, count / frameLengthSamples + 1);
    decisions.reserve(static_cast<std::size_t>(chunkCount));
    // A negative overlap counts as none.
    const std::int64_t overlap = std::max<std::int64_t>(frameOverlapSamples, 0);
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = i * frameLengthSamples;
        const std::int64_t end = std::min(start + frameLengthSamples + overlap, count);
        const auto frame = signal.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        decisions.push_back(rms(frame) > energyThreshold);
    }
    return decisions;
}

// Uses a default-constructed EnergyVAD, so that constructor's default rate, frame length and
// threshold apply.
std::vector<ActivityRange> AudioProcessor::calculateNonSilentChunks(std::span<const float> signal) {
    return EnergyVAD().calculateActiveChunks(signal);
}

bool AudioProcessor::isVoiceDetected(std::span<const float> relativeEnergy, float nextBufferInSeconds,
                                     float silenceThreshold) {
    // Each relativeEnergy entry stands for 0.1 s, so the tail examined is nextBufferInSeconds /
    // 0.1 entries. That count is truncated, capped at all entries, and zero for a non-positive or
    // NaN duration.
    const float entries = nextBufferInSeconds / 0.1f;
    std::size_t k = 0;
    if (entries > 0) {
        k = entries >= static_cast<float>(relativeEnergy.size()) ? relativeEnergy.size() : static_cast<std::size_t>(entries);
    }
    const auto recent = relativeEnergy.last(std::min(k, relativeEnergy.size()));
    const std::size_t n = recent.size();
    // From that tail the newest 10 entries are left out, but the first 10 always stay: 30 entries
    // check the first 20, 15 check the first 10, and 5 check all 5. Voice is detected when any
    // checked entry is strictly above silenceThreshold.
    const std::size_t kept = std::min(n, std::max<std::size_t>(n >= 10 ? n - 10 : 0, 10));
    return std::any_of(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(kept),
                       [&](float value) { return value > silenceThreshold; });
}

}  // namespace zaziziroda
