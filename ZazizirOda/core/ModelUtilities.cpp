#include "ZazizirOda/core/ModelUtilities.h"

namespace zaziziroda {

namespace {

std::optional<std::int64_t> dimension(const platform::MLFeatureDescription* feature, std::size_t position) {
    if (feature == nullptr || feature->type != platform::MLFeatureType::multiArray || !feature->multiArrayConstraint) {
        return std::nullopt;
    }
    const auto& shape = feature->multiArrayConstraint->shape;
    if (position >= shape.size()) return std::nullopt;
    return shape[position];
}

}  // namespace

std::optional<std::int64_t> ModelUtilities::getModelInputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                                   std::string_view name, std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().inputDescription(name), position);
}

std::optional<std::int64_t> ModelUtilities::getModelOutputDimention(const std::shared_ptr<platform::MLModel>& model,
                                                                    std::string_view name, std::size_t position) {
    if (!model) return std::nullopt;
    return dimension(model->modelDescription().outputDescription(name), position);
}

}  // namespace zaziziroda
