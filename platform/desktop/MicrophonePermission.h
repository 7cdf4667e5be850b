#pragma once

// Whether the application may record the microphone.

#include <functional>

namespace platform::desktop {

enum class MicrophoneAuthorization {
    notDetermined,
    restricted,
    denied,
    authorized,
    unknown,
    // Nothing can record: no sound server answers (it is not running, or
    // cannot be reached).
    noSoundServer,
};

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    virtual MicrophoneAuthorization status() = 0;
    // Asks for access; `completion` is called exactly once, on any thread,
    // with whether access was granted.
    virtual void request(std::function<void(bool granted)> completion) = 0;
};

}  // namespace platform::desktop
