#pragma once

// Element types of a multi-array and the C++ types that access them.

#include "platform/base/Float16.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform {

enum class MLMultiArrayDataType {
    float16,  // Float16 (plain 16-bit halves)
    float32,  // float
    float64,  // double
    int32,    // std::int32_t
};

constexpr std::size_t elementSize(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float32: return 4;
        case MLMultiArrayDataType::float64: return 8;
        case MLMultiArrayDataType::int32: return 4;
    }
    return 0;
}

// "float16", "float32", "float64", "int32".
std::string_view toString(MLMultiArrayDataType type) noexcept;
std::optional<MLMultiArrayDataType> dataTypeNamed(std::string_view name) noexcept;

// Whether T is a type through which elements of `type` are read and written.
// Float16 storage may also be viewed as its raw std::uint16_t bits.
template <typename T>
constexpr bool accessesElementsOf(MLMultiArrayDataType type) noexcept {
    using U = std::remove_cv_t<T>;
    switch (type) {
        case MLMultiArrayDataType::float16:
            return std::is_same_v<U, Float16> || std::is_same_v<U, std::uint16_t>;
        case MLMultiArrayDataType::float32: return std::is_same_v<U, float>;
        case MLMultiArrayDataType::float64: return std::is_same_v<U, double>;
        case MLMultiArrayDataType::int32: return std::is_same_v<U, std::int32_t>;
    }
    return false;
}

}  // namespace platform
