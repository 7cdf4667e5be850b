// Channel reduction and sample-rate conversion.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

namespace {

bool debugEnabled() { return Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug); }

std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

float maximumMagnitude(std::span<const float> samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    return peak;
}

platform::AudioPCMBuffer monoBuffer(double rate, std::span<const float> samples) {
    platform::AudioPCMBuffer buffer(platform::AudioFormat(rate, 1), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

// Channel c's sample of frame f, for either plane layout.
struct ChannelView {
    const float* data;
    std::size_t stride;
    float operator[](std::size_t f) const { return data[f * stride]; }
};

ChannelView channelView(const platform::AudioPCMBuffer& buffer, std::uint32_t c) {
    if (buffer.format().isInterleaved()) return {buffer.floatChannelData(0) + c, buffer.format().channelCount()};
    return {buffer.floatChannelData(c), 1};
}

// The mono reduction of a buffer of at least two channels into `out` (resized
// to the frame length). Reuses `out`'s storage, so the block-wise file
// conversion allocates nothing per block.
void reduceToMono(const platform::AudioPCMBuffer& buffer, const AudioInputConfig::ChannelMode& mode, std::vector<float>& out) {
    const std::uint32_t channelCount = buffer.format().channelCount();
    const std::size_t frames = buffer.frameLength();
    out.assign(frames, 0.0f);
    auto copyChannel = [&](std::uint32_t c) {
        const auto channel = channelView(buffer, c);
        for (std::size_t f = 0; f < frames; ++f) out[f] = channel[f];
    };

    if (const auto* specific = std::get_if<AudioInputConfig::SpecificChannel>(&mode)) {
        const bool valid = specific->channel >= 0 && specific->channel < static_cast<std::int64_t>(channelCount);
        copyChannel(valid ? static_cast<std::uint32_t>(specific->channel) : 0);
        return;
    }

    const auto& list = std::get<AudioInputConfig::SumChannels>(mode).channels;
    std::vector<std::uint32_t> indices;
    if (!list || list->empty()) {
        for (std::uint32_t c = 0; c < channelCount; ++c) indices.push_back(c);
    } else {
        for (std::int64_t c : *list) {
            if (c >= 0 && c < static_cast<std::int64_t>(channelCount)) indices.push_back(static_cast<std::uint32_t>(c));
        }
        if (indices.empty()) {
            copyChannel(0);
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            return;
        }
    }

    float peak = 0;
    for (std::uint32_t c : indices) {
        const auto channel = channelView(buffer, c);
        float channelPeak = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const float x = channel[f];
            channelPeak = std::max(channelPeak, std::abs(x));
            out[f] += x;
        }
        peak = std::max(peak, channelPeak);
    }
    // Scale the sum back so that its loudest sample equals the loudest sample
    // of the loudest listed channel; silence stays silence.
    const float sumPeak = maximumMagnitude(out);
    const float divisor = sumPeak <= 0.0001f ? 0.0001f : sumPeak;
    const float scale = peak / divisor;
    for (float& x : out) x *= scale;
}

}  // namespace

std::optional<platform::AudioPCMBuffer> AudioProcessor::resampleAudio(platform::AudioFile& file, double sampleRate,
                                                                      std::uint32_t channelCount,
                                                                      const ChannelMode& channelMode,
                                                                      std::optional<std::uint32_t> frameCount,
                                                                      std::uint32_t maxReadFrameSize) {
    std::vector<float> output;
    if (!resampleInto(file, sampleRate, channelCount, channelMode, frameCount, maxReadFrameSize, output)) return std::nullopt;
    return monoBuffer(sampleRate, output);
}

namespace {

// One stretch of a file to convert: from the file's position up to `end`
// (exclusive), its samples appended to the output until it holds `limit`.
struct ResamplePlan {
    double inputRate;
    std::int64_t end;
    std::size_t limit;
    std::uint32_t maxReadFrameSize;
};

// Checks the request and plans the stretch; nothing when it cannot be
// converted (the reason is logged).
std::optional<ResamplePlan> planResampling(const platform::AudioFile& file, double sampleRate, std::uint32_t channelCount,
                                           std::optional<std::uint32_t> frameCount, std::uint32_t maxReadFrameSize,
                                           std::size_t outputSize) {
    const double inputRate = file.sampleRate();
    const std::int64_t start = file.framePosition();
    const std::int64_t count = frameCount ? static_cast<std::int64_t>(*frameCount) : file.length();

    const auto outputFormat = platform::AudioFormat::make(sampleRate, channelCount);
    if (!outputFormat || channelCount != 1) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    if (debugEnabled()) Logging::debug("Resampling " + seconds(static_cast<double>(count) / inputRate) + " seconds of audio");

    const double capacity = sampleRate * (static_cast<double>(count) / inputRate);
    if (!(capacity >= 0 && capacity <= static_cast<double>(UINT32_MAX)) || maxReadFrameSize == 0) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    return ResamplePlan{inputRate, std::min(file.length() + 1, start + count),
                        outputSize + static_cast<std::size_t>(capacity), maxReadFrameSize};
}

// Shortens what does not fit: the result never exceeds the capacity
// computed from the whole frame count.
void appendWithin(std::vector<float>& output, std::size_t limit, const std::vector<float>& samples) {
    const std::size_t room = limit - output.size();
    if (samples.size() > room) Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    output.insert(output.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(room, samples.size())));
}

// Reads the stretch block by block, reduces each block to mono and feeds it
// to the converter; false (logged) when reading or converting fails.
bool convertBlocks(platform::AudioFile& file, const ResamplePlan& plan, const AudioInputConfig::ChannelMode& channelMode,
                   platform::SampleRateConverter& converter, std::vector<float>& output) {
    const std::uint32_t channels = file.channelCount();
    // Blocks of many-channel files are kept within 64 MiB; the block size
    // does not change the result, only the memory held.
    const std::uint32_t blockFrames =
        std::min<std::uint32_t>(plan.maxReadFrameSize, std::max<std::uint32_t>(1, (1u << 24) / channels));
    platform::AudioPCMBuffer readBuffer(platform::AudioFormat(plan.inputRate, channels), blockFrames);
    std::vector<float*> planes(channels);
    for (std::uint32_t c = 0; c < channels; ++c) planes[c] = readBuffer.floatChannelData(c);
    std::vector<float> converted;
    std::vector<float> mono;

    for (std::int64_t position = file.framePosition(); position < plan.end; position = file.framePosition()) {
        const std::int64_t framesToRead = std::min<std::int64_t>(plan.end - position, blockFrames);
        if (debugEnabled()) {
            Logging::debug("Resampling " + seconds(static_cast<double>(position) / plan.inputRate) + "s - " +
                           seconds(static_cast<double>(position + framesToRead) / plan.inputRate) + "s");
        }
        std::int64_t got = 0;
        try {
            got = file.read(planes, framesToRead);
        } catch (const platform::AudioFileError& error) {
            Logging::error(std::string("Error reading audio file: ") + error.what());
            return false;
        }
        // Only the frames actually read count; a short read (the end of a
        // truncated file, or a request past the last frame) ends the stretch.
        readBuffer.setFrameLength(static_cast<std::uint32_t>(got));
        if (got > 0) {
            std::span<const float> monoSamples = readBuffer.plane(0);
            if (channels > 1) {
                reduceToMono(readBuffer, channelMode, mono);
                monoSamples = mono;
            }
            converted.clear();
            try {
                converter.process(monoSamples, converted);
            } catch (const platform::SampleRateConverterError&) {
                Logging::error("Failed to resample audio chunk");
                return false;
            }
            appendWithin(output, plan.limit, converted);
        }
        if (got < framesToRead) break;
    }
    return true;
}

// The converter's held-back tail, appended within the limit.
bool drain(platform::SampleRateConverter& converter, std::size_t limit, std::vector<float>& output) {
    std::vector<float> converted;
    try {
        converter.flush(converted);
    } catch (const platform::SampleRateConverterError&) {
        Logging::error("Failed to resample audio chunk");
        return false;
    }
    appendWithin(output, limit, converted);
    return true;
}

}  // namespace

bool AudioProcessor::resampleInto(platform::AudioFile& file, double sampleRate, std::uint32_t channelCount,
                                  const ChannelMode& channelMode, std::optional<std::uint32_t> frameCount,
                                  std::uint32_t maxReadFrameSize, std::vector<float>& output) {
    const auto plan = planResampling(file, sampleRate, channelCount, frameCount, maxReadFrameSize, output.size());
    if (!plan) return false;
    // The converted samples gather in a growing array and become a buffer at
    // the end: the capacity is a limit, not an allocation, so a header that
    // promises far more frames than the file holds costs nothing.
    output.reserve(std::min<std::size_t>(plan->limit, output.size() + std::size_t(platform::kSpeechSampleRate) * 600u));

    // One converter for the whole stretch: each block goes in once, the
    // filter state carries over from block to block, and the tail is drained
    // at the end, so the joins between blocks neither repeat nor lose audio.
    std::optional<platform::SampleRateConverter> converter;
    try {
        converter.emplace(plan->inputRate, sampleRate);
    } catch (const platform::SampleRateConverterError&) {
        Logging::error("Failed to resample audio chunk");
        return false;
    }
    return convertBlocks(file, *plan, channelMode, *converter, output) && drain(*converter, plan->limit, output);
}

std::optional<platform::AudioPCMBuffer> AudioProcessor::convertToMono(const platform::AudioPCMBuffer& buffer,
                                                                      const ChannelMode& mode) {
    if (buffer.format().channelCount() < 2) return buffer;
    std::vector<float> samples;
    reduceToMono(buffer, mode, samples);
    platform::AudioPCMBuffer mono(platform::AudioFormat(buffer.format().sampleRate(), 1), buffer.frameCapacity());
    std::copy(samples.begin(), samples.end(), mono.floatChannelData(0));
    mono.setFrameLength(buffer.frameLength());
    return mono;
}

std::optional<platform::AudioPCMBuffer> AudioProcessor::resampleAudio(const platform::AudioPCMBuffer& buffer,
                                                                      double sampleRate, std::uint32_t channelCount) {
    const auto outputFormat = platform::AudioFormat::make(sampleRate, channelCount);
    if (!outputFormat || channelCount != 1) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    std::optional<platform::SampleRateConverter> converter;
    try {
        converter.emplace(buffer.format().sampleRate(), sampleRate);
    } catch (const platform::SampleRateConverterError&) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    try {
        const auto mono = convertToMono(buffer, AudioInputConfig::SumChannels{});
        std::vector<float> samples;
        converter->process(mono->plane(0), samples);
        converter->flush(samples);
        return monoBuffer(sampleRate, samples);
    } catch (const std::exception& error) {
        Logging::error(std::string("Failed to resample buffer: ") + error.what());
        return std::nullopt;
    }
}

platform::AudioPCMBuffer AudioProcessor::resampleBuffer(const platform::AudioPCMBuffer& buffer,
                                                        platform::SampleRateConverter& converter) {
    const double inputRate = buffer.format().sampleRate();
    const double outputRate = converter.outputRate();
    double capacity = outputRate * static_cast<double>(buffer.frameLength()) / inputRate;
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        if (debugEnabled()) {
            Logging::debug("Rounding buffer frame capacity from " + describeNumber(capacity) + " to " + describeNumber(rounded) +
                           " to better fit new sample rate");
        }
        capacity = rounded;
    }
    // A running converter holds back a short tail and releases it with the
    // next block, so one block's output is the size above give or take a few
    // frames; all of it is kept.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(capacity) + 64);
    try {
        converter.process(buffer.plane(0), samples);
    } catch (const platform::SampleRateConverterError& error) {
        throw WhisperError::audioProcessingFailed(std::string("Error converting audio: ") + error.what());
    }
    return monoBuffer(outputRate, samples);
}

}  // namespace zaziziroda
