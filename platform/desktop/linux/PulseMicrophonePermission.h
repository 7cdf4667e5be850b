#pragma once

// Microphone access on Linux: there is no permission prompt; recording is
// possible when the sound server offers a source. Authorized when it has
// one, denied (with a log line) when it has none or no server answers.
// Safe from any thread.

#include "platform/desktop/MicrophonePermission.h"

namespace platform::desktop {

class PulseMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() override;
    void request(std::function<void(bool granted)> completion) override;
};

}  // namespace platform::desktop
