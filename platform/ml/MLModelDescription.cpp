#include "platform/ml/MLModelDescription.h"

#include "platform/ml/MLError.h"

#include <set>
#include <string>

namespace platform {
namespace {

void checkNames(const std::vector<MLFeatureDescription>& features, const char* side) {
    std::set<std::string_view> seen;
    for (const MLFeatureDescription& feature : features) {
        if (feature.name.empty()) {
            throw MLError(MLErrorCode::invalidModel,
                          std::string("model description: an ") + side + " feature has no name");
        }
        if (!seen.insert(feature.name).second) {
            throw MLError(MLErrorCode::invalidModel, std::string("model description: ") + side +
                                                         " feature \"" + feature.name +
                                                         "\" is declared twice");
        }
    }
}

const MLFeatureDescription* find(const std::vector<MLFeatureDescription>& features,
                                 std::string_view name) noexcept {
    for (const MLFeatureDescription& feature : features) {
        if (feature.name == name) return &feature;
    }
    return nullptr;
}

}  // namespace

MLModelDescription::MLModelDescription(std::vector<MLFeatureDescription> inputs,
                                       std::vector<MLFeatureDescription> outputs)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {
    checkNames(inputs_, "input");
    checkNames(outputs_, "output");
}

const MLFeatureDescription* MLModelDescription::inputDescription(std::string_view name) const noexcept {
    return find(inputs_, name);
}

const MLFeatureDescription* MLModelDescription::outputDescription(std::string_view name) const noexcept {
    return find(outputs_, name);
}

}  // namespace platform
