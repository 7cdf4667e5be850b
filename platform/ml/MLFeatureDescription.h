#pragma once

#include "platform/ml/MLFeatureType.h"
#include "platform/ml/MLMultiArrayConstraint.h"

#include <optional>
#include <string>

namespace platform {

// One input or output feature of a model as its description declares it.
// A multi-array feature normally carries a constraint; callers that read a
// dimension from it treat a missing constraint as "unknown".
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;

    friend bool operator==(const MLFeatureDescription&, const MLFeatureDescription&) = default;
};

}  // namespace platform
