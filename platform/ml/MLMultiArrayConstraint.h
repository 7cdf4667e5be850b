#pragma once

#include "platform/ml/MLMultiArrayDataType.h"

#include <cstdint>
#include <vector>

namespace platform {

// What a model declares for a multi-array feature: its shape and element type.
struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;

    friend bool operator==(const MLMultiArrayConstraint&, const MLMultiArrayConstraint&) = default;
};

}  // namespace platform
