#pragma once

// Live capture from the default microphone.

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/base/SampleRate.h"

namespace platform::desktop {

enum class CaptureSampleType {
    float32,
    int16,
    int32,
};

struct CaptureFormat {
    double sampleRate = double(kSpeechSampleRate);
    int channels = 1;  // interleaved
    CaptureSampleType sampleType = CaptureSampleType::float32;
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// Why a capture could not start.
class AudioCaptureSourceError : public std::runtime_error {
public:
    enum class Case {
        noAudioDevice,
        cannotAddInput,
        cannotAddOutput,
    };
    AudioCaptureSourceError(Case c, const std::string& message)
        : std::runtime_error(message), case_(c) {}
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

class AudioCaptureSource {
public:
    virtual ~AudioCaptureSource() = default;

    // One buffer as delivered: `frames` frames in `format`, interleaved.
    // Each buffer is delivered exactly once, in order, on one capture thread.
    using BufferHandler =
        std::function<void(const CaptureFormat& format, std::span<const std::byte> data, std::size_t frames)>;

    // Starts capturing the default input, asking for 16 kHz mono float where
    // the device allows it. Throws AudioCaptureSourceError, or another
    // std::exception from the sound system, when capture cannot start.
    virtual void start(BufferHandler handler) = 0;
    // Stops capturing; no call reaches the handler after stop() returns.
    // Harmless when nothing runs.
    virtual void stop() = 0;
};

}  // namespace platform::desktop
