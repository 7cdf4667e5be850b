/*
 * Both ways of building a format share one test. The public constructor stops the program through
 * the precondition when the test fails. make() returns nullopt instead and builds through the
 * private noexcept overload, whose unused int parameter only selects it.
 */
#include "platform/audio/AudioFormat.h"

#include "platform/base/Precondition.h"

#include <cmath>

namespace platform {
namespace {

bool usable(double sampleRate, std::uint32_t channelCount) noexcept {
    // NaN and infinite rates fail isfinite; zero channels are refused.
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

}  // namespace

AudioFormat::AudioFormat(double sampleRate, std::uint32_t channelCount, bool interleaved)
    : sampleRate_(sampleRate), channelCount_(channelCount), interleaved_(interleaved) {
    VELMORAND_PRECONDITION(usable(sampleRate, channelCount),
                           "AudioFormat: sample rate must be positive and finite, channels at least one");
}

std::optional<AudioFormat> AudioFormat::make(double sampleRate, std::uint32_t channelCount,
                                             bool interleaved) noexcept {
    if (!usable(sampleRate, channelCount)) return std::nullopt;
    return AudioFormat(sampleRate, channelCount, interleaved, 0);
}

}  // namespace platform
