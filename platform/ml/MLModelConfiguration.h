#pragma once

#include "platform/ml/MLComputeUnits.h"

namespace platform {

// How a model is to be loaded.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
};

}  // namespace platform
