#pragma once

// The compute units each of the engine's four models is loaded with. The
// model runtime records the choice; it computes on the CPU whatever it is.

#include <optional>
#include <string_view>

#include "platform/ml/MLComputeUnits.h"

namespace zaziziroda {

struct ModelComputeOptions {
    platform::MLComputeUnits melCompute = platform::MLComputeUnits::cpuAndGPU;
    // The default follows the system: this platform counts as a current one,
    // which gets the neural-engine choice.
    platform::MLComputeUnits audioEncoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits textDecoderCompute = platform::MLComputeUnits::cpuAndNeuralEngine;
    platform::MLComputeUnits prefillCompute = platform::MLComputeUnits::cpuOnly;

    friend bool operator==(const ModelComputeOptions&, const ModelComputeOptions&) = default;
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown" for any
// other value.
constexpr std::string_view description(platform::MLComputeUnits units) noexcept {
    switch (static_cast<int>(units)) {
        case 0: return "cpuOnly";
        case 1: return "cpuAndGPU";
        case 2: return "all";
        case 3: return "cpuAndNeuralEngine";
        default: return "unknown";
    }
}

}  // namespace zaziziroda
