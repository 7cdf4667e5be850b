#pragma once

#include <string_view>

namespace platform {

// The kind of value a model feature carries.
enum class MLFeatureType {
    int64,
    float64,
    string,
    multiArray,
};

// "int64", "float64", "string", "multiArray".
std::string_view toString(MLFeatureType type) noexcept;

}  // namespace platform
