/*
 * Turns the capture source's interleaved buffers into one growing array of 16 kHz mono float
 * samples. startRecording resets the per-capture state and hands the source a callback that runs
 * process on the capture thread. process drops the first buffer, averages the channels, resamples
 * through a converter that is rebuilt whenever the input rate changes, and appends under lock_.
 * stopRecording stops the source before it flushes what the converter still holds into the array,
 * and readers copy that array under the same lock.
 */
#include "app/core/CaptureSessionRecorder.h"

#include <cstring>

#include "platform/audio/SampleRateConverter.h"

namespace app {
namespace {

const char* caseName(RecorderError::Case c) {
    switch (c) {
        case RecorderError::Case::noAudioDevice: return "noAudioDevice";
        case RecorderError::Case::cannotAddInput: return "cannotAddInput";
        case RecorderError::Case::cannotAddOutput: return "cannotAddOutput";
        case RecorderError::Case::conversionFailed: return "conversionFailed";
    }
    // Reached only for a value outside the enumerators, which gets the same text as
    // conversionFailed.
    return "conversionFailed";
}

template <typename T>
T readSample(const std::byte* p) {
    T value;
    // memcpy reads a sample at any byte alignment without breaking aliasing rules.
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Interleaved frames of any supported type to mono float (channel average).
std::vector<float> toMonoFloat(const platform::desktop::CaptureFormat& format, std::span<const std::byte> data,
                               std::size_t frames) {
    using platform::desktop::CaptureSampleType;
    std::size_t width = format.sampleType == CaptureSampleType::int16 ? 2 : 4;
    auto channels = static_cast<std::size_t>(format.channels);
    // Zero channels would divide by zero in the average below.
    if (channels == 0) return {};
    // Clamps the claimed frames to what the bytes hold: 1000 frames of stereo int16 in 3000 bytes
    // gives 3000 / 4 = 750 frames.
    frames = std::min(frames, data.size() / (width * channels));
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::byte* p = data.data() + (f * channels + c) * width;
            switch (format.sampleType) {
                case CaptureSampleType::float32: sum += readSample<float>(p); break;
                // Maps -32768 to -1.0 and 32767 to about 0.99997.
                case CaptureSampleType::int16: sum += static_cast<float>(readSample<std::int16_t>(p)) / 32768.0f; break;
                case CaptureSampleType::int32:
                    // The division runs in double, so the 32-bit value is not rounded to float's
                    // 24-bit precision before it is scaled.
                    sum += static_cast<float>(static_cast<double>(readSample<std::int32_t>(p)) / 2147483648.0);
                    break;
            }
        }
        // Stereo samples of 0.5 and -0.1 give 0.2.
        mono[f] = sum / static_cast<float>(channels);
    }
    return mono;
}

}  // namespace

RecorderError::RecorderError(Case c) : std::runtime_error(caseName(c)), case_(c) {}

CaptureSessionRecorder::CaptureSessionRecorder(platform::desktop::AudioCaptureSource& source) : source_(source) {}

CaptureSessionRecorder::~CaptureSessionRecorder() { stopRecording(); }

void CaptureSessionRecorder::startRecording() {
    // Any running capture is stopped first, flushing its converter into the old samples, which are
    // then cleared.
    stopRecording();
    {
        std::lock_guard lock(lock_);
        audioSamples_.clear();
    }
    // No capture runs here, so the capture-thread state can be reset without the lock.
    bufferCount_ = 0;
    inputFormat_.reset();
    converter_.reset();
    try {
        source_.start([this](const platform::desktop::CaptureFormat& format, std::span<const std::byte> data,
                             std::size_t frames) { process(format, data, frames); });
    } catch (const platform::desktop::AudioCaptureSourceError& e) {
        using C = platform::desktop::AudioCaptureSourceError::Case;
        switch (e.errorCase()) {
            case C::noAudioDevice: throw RecorderError(RecorderError::Case::noAudioDevice);
            case C::cannotAddInput: throw RecorderError(RecorderError::Case::cannotAddInput);
            case C::cannotAddOutput: throw RecorderError(RecorderError::Case::cannotAddOutput);
        }
        // Any other case of the sound system's error is rethrown unchanged.
        throw;
    }
    // This is set only after the start succeeds, so a start that throws leaves stopRecording with
    // nothing to do.
    running_ = true;
}

void CaptureSessionRecorder::stopRecording() {
    if (!running_) return;
    source_.stop();  // no buffer arrives after this
    running_ = false;
    // The converter may still hold buffered input; a flush that throws loses only that tail.
    if (converter_) {
        std::vector<float> tail;
        try {
            converter_->flush(tail);
        } catch (const std::exception&) {
            tail.clear();
        }
        std::lock_guard lock(lock_);
        audioSamples_.insert(audioSamples_.end(), tail.begin(), tail.end());
    }
    converter_.reset();
    inputFormat_.reset();
}

void CaptureSessionRecorder::process(const platform::desktop::CaptureFormat& format, std::span<const std::byte> data,
                                     std::size_t frames) {
    // With kBuffersToSkip at 1, the first buffer after each start returns here.
    if (++bufferCount_ <= kBuffersToSkip) return;
    std::vector<float> mono = toMonoFloat(format, data, frames);
    std::vector<float> converted;
    try {
        // On a change from 48000 to 44100 Hz, the old converter's remainder goes into converted
        // ahead of this buffer. At exactly 16 kHz no converter is built and the samples pass
        // straight through.
        if (!inputFormat_ || inputFormat_->sampleRate != format.sampleRate) {
            // A new rate: drain the old converter into the recording first.
            if (converter_) converter_->flush(converted);
            converter_.reset();
            if (format.sampleRate != kTargetSampleRate)
                converter_ = std::make_unique<platform::SampleRateConverter>(format.sampleRate, kTargetSampleRate);
        }
        inputFormat_ = format;
        if (converter_) {
            converter_->process(mono, converted);
        } else {
            converted.insert(converted.end(), mono.begin(), mono.end());
        }
    } catch (const std::exception&) {
        return;  // a buffer that cannot be converted contributes nothing
    }
    std::lock_guard lock(lock_);
    audioSamples_.insert(audioSamples_.end(), converted.begin(), converted.end());
}

std::vector<float> CaptureSessionRecorder::samples() const {
    std::lock_guard lock(lock_);
    return audioSamples_;
}

std::vector<float> CaptureSessionRecorder::lastSamples(std::size_t count) const {
    std::lock_guard lock(lock_);
    std::size_t n = std::min(count, audioSamples_.size());
    // With 100 samples and a count of 250, all 100 are returned.
    return std::vector<float>(audioSamples_.end() - static_cast<std::ptrdiff_t>(n), audioSamples_.end());
}

std::size_t CaptureSessionRecorder::sampleCount() const {
    std::lock_guard lock(lock_);
    return audioSamples_.size();
}

}  // namespace app
