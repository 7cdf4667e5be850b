#pragma once

// The sound server's input devices (sources). Monitors of output devices are
// inputs too: they are listed, marked as such.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct AudioInputDevice {
    std::uint32_t index = 0;      // the server's source index, stable while the source exists
    std::string name;             // the server's name of the source
    std::string description;      // human-readable name ("" when the server gives none)
    std::uint32_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    bool isMonitor = false;       // the monitor of an output device

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// Lists every source with at least one channel, in the server's order.
// Throws AudioCaptureError when the server cannot be reached or queried.
std::vector<AudioInputDevice> listAudioInputDevices();

}  // namespace platform
