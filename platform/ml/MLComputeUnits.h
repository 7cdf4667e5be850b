#pragma once

namespace platform {

// Which processors a model may run on. The values are fixed: settings and
// logs carry them as integers. This runtime computes on the CPU whatever the
// choice.
enum class MLComputeUnits : int {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

}  // namespace platform
