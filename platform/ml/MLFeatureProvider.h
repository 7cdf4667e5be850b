#pragma once

// Anything that hands named feature values to a model or back from it: the
// input of a prediction, and the output a prediction returns.

#include "platform/ml/MLFeatureValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;

    // The names this provider answers for.
    virtual std::set<std::string> featureNames() const = 0;
    // The value of the feature with exactly this name (case-sensitive), or
    // nothing for a name the provider does not have.
    virtual std::optional<MLFeatureValue> featureValue(std::string_view name) const = 0;

protected:
    MLFeatureProvider() = default;
    MLFeatureProvider(const MLFeatureProvider&) = default;
    MLFeatureProvider& operator=(const MLFeatureProvider&) = default;
};

}  // namespace platform
