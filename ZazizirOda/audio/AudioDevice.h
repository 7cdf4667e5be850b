#pragma once

// An audio input device as the capture operations name it.

#include <cstdint>
#include <string>

namespace zaziziroda {

struct AudioDevice {
    std::uint32_t id = 0;  // the sound server's source index
    std::string name;      // its human-readable name ("" when it has none)

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace zaziziroda
