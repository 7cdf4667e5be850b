#pragma once

// Live capture from the sound server's default input, in the device's own
// rate and channel count (32-bit float, interleaved), over the capture
// stream of platform/audio. Buffers arrive on the sound server's event
// thread. Not safe for concurrent start/stop from several threads.

#include <memory>

#include "platform/desktop/AudioCaptureSource.h"

namespace platform {
class AudioCaptureStream;
}

namespace platform::desktop {

class PulseCaptureSource final : public AudioCaptureSource {
public:
    PulseCaptureSource();
    ~PulseCaptureSource() override;
    // Throws AudioCaptureSourceError(noAudioDevice) when no server or input
    // answers.
    void start(BufferHandler handler) override;
    void stop() override;

private:
    std::unique_ptr<platform::AudioCaptureStream> stream_;
};

}  // namespace platform::desktop
