#pragma once

#include <stdexcept>

namespace platform {

// Raised by the capture layer when the sound server cannot be reached or a
// capture stream cannot be set up or started.
class AudioCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform
