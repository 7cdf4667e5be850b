#pragma once

// The microphone recorder: one dictation at a time, kept as one growing array
// of 16 kHz mono float samples. Buffers arrive on the capture source's thread,
// are converted there (each buffer fed to the converter exactly once) and
// appended under the lock; readers copy under the same lock.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/desktop/AudioCaptureSource.h"
#include "platform/base/SampleRate.h"

namespace platform {
class SampleRateConverter;
}

namespace app {

class RecorderError : public std::runtime_error {
public:
    enum class Case {
        noAudioDevice,
        cannotAddInput,
        cannotAddOutput,
        conversionFailed,
    };
    explicit RecorderError(Case c);
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

class CaptureSessionRecorder {
public:
    static constexpr double kTargetSampleRate = double(platform::kSpeechSampleRate);
    // The first buffer after a start is dropped unread (it often holds the
    // device's start-up click).
    static constexpr int kBuffersToSkip = 1;

    explicit CaptureSessionRecorder(platform::desktop::AudioCaptureSource& source);
    ~CaptureSessionRecorder();

    // Stops any running capture, clears the samples and starts afresh.
    // Throws RecorderError, or the sound system's own error unchanged.
    void startRecording();
    // Ends the capture; the samples stay. Harmless when nothing runs.
    void stopRecording();
    bool isRunning() const { return running_; }

    std::vector<float> samples() const;
    // The last `count` samples (fewer when the recording is shorter).
    std::vector<float> lastSamples(std::size_t count) const;
    std::size_t sampleCount() const;

private:
    void process(const platform::desktop::CaptureFormat& format, std::span<const std::byte> data, std::size_t frames);

    platform::desktop::AudioCaptureSource& source_;
    bool running_ = false;
    mutable std::mutex lock_;
    std::vector<float> audioSamples_;
    // Capture-thread state; reset only while no capture runs.
    int bufferCount_ = 0;
    std::optional<platform::desktop::CaptureFormat> inputFormat_;
    std::unique_ptr<platform::SampleRateConverter> converter_;
};

}  // namespace app
