#pragma once

// A feature provider over a fixed map from names to values.

#include "platform/ml/MLFeatureProvider.h"

#include <map>
#include <string>
#include <utility>

namespace platform {

class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
    using Dictionary = std::map<std::string, MLFeatureValue, std::less<>>;

    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(Dictionary features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;

    const Dictionary& dictionary() const noexcept { return features_; }

private:
    Dictionary features_;
};

}  // namespace platform
