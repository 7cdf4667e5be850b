#pragma once

// Live capture from one input device of the sound server (PulseAudio, or
// PipeWire through its PulseAudio service). Buffers arrive as interleaved
// 32-bit float frames in the device's own rate and channel count, on the
// connection's event thread (the audio thread); the callback must not block
// for long and must not stop or destroy the stream it is called from.
//
// Threads: start(), pause(), stop() and isRunning() serialise with the event
// thread themselves, but are for one controlling thread at a time: stop()
// releases the connection the others use.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/audio/AudioCaptureError.h"

namespace platform {

namespace pulse {
class Connection;
}

struct CaptureFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
};

class AudioCaptureStream {
public:
    using BufferCallback = std::function<void(std::span<const float> interleaved, const CaptureFormat& format)>;

    // Connects to the device with the given source index, or to the
    // server's default input when absent or when no source has that index
    // (deviceFound() then answers false). Asks for buffers of about
    // `bufferFrames` frames (the server's default when 0). The stream starts
    // paused: start() begins the delivery. Throws AudioCaptureError.
    AudioCaptureStream(std::optional<std::uint32_t> sourceIndex, std::uint32_t bufferFrames, BufferCallback callback);
    // Stops first.
    ~AudioCaptureStream();
    AudioCaptureStream(const AudioCaptureStream&) = delete;
    AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

    const CaptureFormat& format() const { return format_; }
    bool deviceFound() const { return deviceFound_; }

    // Starts or resumes delivery. Throws AudioCaptureError when the stream is stopped or the server refuses.
    void start();
    // Suspends delivery; start() resumes it on the same stream.
    void pause();
    // Ends the stream for good: no callback runs after stop() returns.
    // Idempotent.
    void stop();
    bool isRunning() const;

    // The stream's state shared with the event thread (implementation detail).
    struct Stream;

private:
    std::unique_ptr<pulse::Connection> connection_;
    std::unique_ptr<Stream> stream_;
    CaptureFormat format_;
    bool deviceFound_ = true;
};

}  // namespace platform
