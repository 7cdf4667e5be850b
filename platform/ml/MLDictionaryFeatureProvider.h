#pragma once

// A feature provider over a fixed map from names to values. The map never
// changes, so any number of threads may ask; the arrays it hands out are
// views shared with whoever else holds them.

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
