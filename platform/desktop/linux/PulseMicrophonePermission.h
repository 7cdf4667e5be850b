#pragma once

// Microphone access on Linux: there is no permission prompt; recording is
// possible when the sound server offers a source. Authorized when it has
// one, denied when it has none, noSoundServer when no server answers. Checked every few
// seconds, it logs only changes: the first problem, a different one, and the
// recovery. Safe from any thread.

#include <mutex>
#include <string>

#include "platform/desktop/MicrophonePermission.h"

namespace platform::desktop {

class PulseMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() override;
    void request(std::function<void(bool granted)> completion) override;

private:
    void report(const std::string& problem);  // empty: none
    std::mutex mutex_;
    std::string lastProblem_;
};

}  // namespace platform::desktop
