#pragma once

// The desktop layer's own error: what could not be reached or set up. The
// services catch it at their edges and turn it into a log line and an
// absent answer, so a missing display, bus or sound server never stops the
// application; helpers that open connections throw it.

#include <stdexcept>
#include <string>

namespace platform::desktop {

class DesktopError : public std::runtime_error {
public:
    enum class Case {
        noDisplay,         // no X display could be opened
        missingExtension,  // the display lacks an extension a service needs
        noSessionBus,      // no D-Bus session bus
        noSoundServer,     // no PulseAudio (or compatible) server
        requestFailed,     // an X, D-Bus or sound-server request failed
    };
    DesktopError(Case c, const std::string& message) : std::runtime_error(message), case_(c) {}
    Case errorCase() const noexcept { return case_; }

private:
    Case case_;
};

}  // namespace platform::desktop
