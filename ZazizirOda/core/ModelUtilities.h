#pragma once

// Readers of a model's declared tensor shapes. The name is spelled
// "Dimention" as callers know it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/ml/MLModel.h"

namespace zaziziroda {

struct ModelUtilities {
    // Entry `position` of the declared shape of the input feature `name`;
    // nothing without a model, when the feature is missing, is not a
    // multi-array, has no declared shape, or the shape has no such axis.
    static std::optional<std::int64_t> getModelInputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                              std::string_view name, std::size_t position);
    // The same over the output features.
    static std::optional<std::int64_t> getModelOutputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                               std::string_view name, std::size_t position);
};

}  // namespace zaziziroda
