#pragma once

// The engine's operations on multi-arrays: creating and filling the
// decoder's inputs, caches and masks, and writing single elements and ranges
// into logits.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "ZazizirOda/core/WhisperError.h"
#include "platform/base/Float16.h"
#include "platform/base/Precondition.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

// A contiguous array of `shape` and `dataType`. When `initialValue` has the
// data type's element type (Float16, float, double or std::int32_t) every
// element is set to it; a value of another type leaves the zeros the array
// was created with. A float16 array with an empty shape fails with
// WhisperError::initializationError("MLMultiArray: Failed to initialize
// PixelBuffer"); other creation failures are the platform's error.
template <typename Value>
platform::MLMultiArray makeMultiArray(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType,
                                      const Value& initialValue);

// An int32 array of shape [1, ..., 1, n] with `dims` dimensions holding
// `values` in order. `dims` is at least 1 and every value fits 32 bits;
// otherwise the program stops.
platform::MLMultiArray multiArrayFrom(const std::vector<std::int64_t>& values, std::size_t dims = 1);

// The sum of index[k] * stride[k] over the shorter of the two lists, with the
// array's own strides when none are given. An empty index gives 0.
std::int64_t linearOffset(const platform::MLMultiArray& array, std::span<const std::int64_t> index,
                          std::optional<std::span<const std::int64_t>> strides = std::nullopt);

// Writes `value` at every index. T must be an element type of the array's
// data type, and every index must name an element of the array; otherwise
// the program stops (a mismatched type or stray index would write outside
// the array).
template <typename T>
void fill(const platform::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, T value);

// Writes `value` at [0, 0, i] for every i in [begin, end) of a float16
// array of shape [1, 1, n]; any other shape, or a range outside 0 ... n,
// stops the program.
void fillLastDimension(const platform::MLMultiArray& array, std::int64_t begin, std::int64_t end,
                       platform::Float16 value);

// --- definitions ----------------------------------------------------------

namespace detail {
bool isReachableOffset(const platform::MLMultiArray& array, std::int64_t offset) noexcept;
}  // namespace detail

template <typename Value>
platform::MLMultiArray makeMultiArray(const std::vector<std::int64_t>& shape, platform::MLMultiArrayDataType dataType,
                                      const Value& initialValue) {
    using platform::MLMultiArrayDataType;
    if (dataType == MLMultiArrayDataType::float16 && shape.empty()) {
        throw WhisperError::initializationError("MLMultiArray: Failed to initialize PixelBuffer");
    }
    platform::MLMultiArray array(shape, dataType);
    auto fillAll = [&](auto element) {
        using Element = decltype(element);
        Element* data = array.data<Element>();
        for (std::int64_t i = 0; i < array.count(); ++i) data[i] = element;
    };
    using V = std::remove_cvref_t<Value>;
    switch (dataType) {
        case MLMultiArrayDataType::float16:
            if constexpr (std::is_same_v<V, platform::Float16>) fillAll(initialValue);
            break;
        case MLMultiArrayDataType::float32:
            if constexpr (std::is_same_v<V, float>) fillAll(initialValue);
            break;
        case MLMultiArrayDataType::float64:
            if constexpr (std::is_same_v<V, double>) fillAll(initialValue);
            break;
        case MLMultiArrayDataType::int32:
            if constexpr (std::is_same_v<V, std::int32_t>) fillAll(initialValue);
            break;
    }
    return array;
}

template <typename T>
void fill(const platform::MLMultiArray& array, const std::vector<std::vector<std::int64_t>>& indexes, T value) {
    T* data = array.data<T>();  // stops the program for a mismatched element type
    for (const auto& index : indexes) {
        std::int64_t offset = linearOffset(array, index);
        VELMORAND_PRECONDITION(detail::isReachableOffset(array, offset), "fill: index outside the multi-array");
        data[offset] = value;
    }
}

}  // namespace zaziziroda
