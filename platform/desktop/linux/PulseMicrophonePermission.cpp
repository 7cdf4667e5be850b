#include "platform/desktop/linux/PulseMicrophonePermission.h"

#include "platform/audio/AudioInputDevice.h"
#include "platform/base/Logger.h"

namespace platform::desktop {

MicrophoneAuthorization PulseMicrophonePermission::status() {
    try {
        if (!listAudioInputDevices().empty()) return MicrophoneAuthorization::authorized;
        Logger("com.harmelund.velmorand", "microphone").error("The sound server has no input device");
    } catch (const std::exception& error) {
        Logger("com.harmelund.velmorand", "microphone").error(std::string("No sound server: ") + error.what());
    }
    return MicrophoneAuthorization::denied;
}

void PulseMicrophonePermission::request(std::function<void(bool granted)> completion) {
    const bool granted = status() == MicrophoneAuthorization::authorized;
    if (completion) completion(granted);
}

}  // namespace platform::desktop
