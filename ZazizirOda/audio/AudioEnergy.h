#pragma once

namespace zaziziroda {

// The loudness of one captured buffer.
struct AudioEnergy {
    float rel = 0;  // relative energy, 0 ... 1, against the recent noise floor
    float avg = 0;  // RMS
    float max = 0;  // largest magnitude
    float min = 0;  // smallest magnitude

    friend bool operator==(const AudioEnergy&, const AudioEnergy&) = default;
};

}  // namespace zaziziroda
