/*
 * Maps the four element types to their names and back; dataTypeNamed is the exact, case-sensitive
 * inverse of toString, so "float32" yields float32 and "Float32" yields nothing.
 */
#include "platform/ml/MLMultiArrayDataType.h"

namespace platform {

std::string_view toString(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16: return "float16";
        case MLMultiArrayDataType::float32: return "float32";
        case MLMultiArrayDataType::float64: return "float64";
        case MLMultiArrayDataType::int32: return "int32";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

std::optional<MLMultiArrayDataType> dataTypeNamed(std::string_view name) noexcept {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                      MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        if (toString(type) == name) return type;
    }
    return std::nullopt;
}

}  // namespace platform
