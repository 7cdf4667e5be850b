/*
 * Wraps the capture stream from platform/audio and hands each buffer to the handler as float32
 * bytes, with the device's rate, channel count and frame count. start replaces any running stream;
 * stop and the destructor end it.
 */
#include "platform/desktop/linux/PulseCaptureSource.h"

#include "platform/audio/AudioCaptureStream.h"

namespace platform::desktop {

namespace {
constexpr std::uint32_t kBufferFrames = 1600;  // 100 ms at 16 kHz
}

PulseCaptureSource::PulseCaptureSource() = default;

PulseCaptureSource::~PulseCaptureSource() { stop(); }

void PulseCaptureSource::start(BufferHandler handler) {
    stop();
    auto callback = [handler = std::move(handler)](std::span<const float> interleaved, const platform::CaptureFormat& device) {
        const CaptureFormat format{device.sampleRate, static_cast<int>(device.channelCount), CaptureSampleType::float32};
        // Frames are samples per channel: 3200 interleaved floats from 2 channels give 1600
        // frames. A zero channel count gives 0 frames instead of dividing by zero.
        const std::size_t frames = device.channelCount == 0 ? 0 : interleaved.size() / device.channelCount;
        handler(format, std::as_bytes(interleaved), frames);
    };
    try {
        auto stream = std::make_unique<platform::AudioCaptureStream>(std::nullopt, kBufferFrames, std::move(callback));
        stream->start();
        // stream_ is assigned only after start() returns, so a throwing start leaves no stream
        // behind.
        stream_ = std::move(stream);
    } catch (const platform::AudioCaptureError& error) {
        throw AudioCaptureSourceError(AudioCaptureSourceError::Case::noAudioDevice, error.what());
    }
}

void PulseCaptureSource::stop() {
    if (stream_) stream_->stop();
    stream_.reset();
}

}  // namespace platform::desktop
