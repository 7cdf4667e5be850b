#pragma once

// The features a model takes and gives, in the order the model declares them,
// with lookup by name. Immutable once made: readers on any number of threads.

#include "platform/ml/MLFeatureDescription.h"

#include <string_view>
#include <vector>

namespace platform {

class MLModelDescription {
public:
    MLModelDescription() = default;
    // Throws MLError(invalidModel) when a name repeats within the inputs or
    // within the outputs, or is empty.
    MLModelDescription(std::vector<MLFeatureDescription> inputs,
                       std::vector<MLFeatureDescription> outputs);

    const std::vector<MLFeatureDescription>& inputDescriptions() const noexcept { return inputs_; }
    const std::vector<MLFeatureDescription>& outputDescriptions() const noexcept { return outputs_; }

    // The feature of that exact name (case-sensitive), or null.
    const MLFeatureDescription* inputDescription(std::string_view name) const noexcept;
    const MLFeatureDescription* outputDescription(std::string_view name) const noexcept;

private:
    std::vector<MLFeatureDescription> inputs_;
    std::vector<MLFeatureDescription> outputs_;
};

}  // namespace platform
