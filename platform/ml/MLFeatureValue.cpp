#include "platform/ml/MLFeatureValue.h"

namespace platform {

MLFeatureType MLFeatureValue::type() const noexcept {
    switch (value_.index()) {
        case 0: return MLFeatureType::multiArray;
        case 1: return MLFeatureType::int64;
        case 2: return MLFeatureType::float64;
        default: return MLFeatureType::string;
    }
}

std::optional<std::int64_t> MLFeatureValue::int64Value() const noexcept {
    if (const auto* value = std::get_if<std::int64_t>(&value_)) return *value;
    return std::nullopt;
}

std::optional<double> MLFeatureValue::doubleValue() const noexcept {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return std::nullopt;
}

std::string_view toString(MLFeatureType type) noexcept {
    switch (type) {
        case MLFeatureType::int64: return "int64";
        case MLFeatureType::float64: return "float64";
        case MLFeatureType::string: return "string";
        case MLFeatureType::multiArray: return "multiArray";
    }
    return "unknown";
}

}  // namespace platform
