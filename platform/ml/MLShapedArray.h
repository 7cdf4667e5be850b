#pragma once

// A shaped array: a value-semantic, contiguous, row-major array of one scalar
// type with its shape. Unlike an MLMultiArray (a view over shared storage),
// copies are independent. Converting between the two goes element by element
// through the numeric value, so any multi-array data type reads as any scalar
// type (a float32 multi-array read as halves is rounded to nearest even).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/Float16.h"
#include "platform/base/Precondition.h"
#include "platform/ml/MLMultiArray.h"

namespace platform {

template <typename Scalar>
class MLShapedArray {
    static_assert(std::is_same_v<Scalar, Float16> || std::is_same_v<Scalar, float> ||
                      std::is_same_v<Scalar, double> || std::is_same_v<Scalar, std::int32_t>,
                  "MLShapedArray holds Float16, float, double or std::int32_t");

public:
    // The multi-array data type that holds Scalar without conversion.
    static constexpr MLMultiArrayDataType dataType = std::is_same_v<Scalar, Float16> ? MLMultiArrayDataType::float16
                                                     : std::is_same_v<Scalar, float>  ? MLMultiArrayDataType::float32
                                                     : std::is_same_v<Scalar, double> ? MLMultiArrayDataType::float64
                                                                                      : MLMultiArrayDataType::int32;

    // The scalars in row-major order; their number must equal the shape's
    // product, otherwise the program stops.
    MLShapedArray(std::vector<std::int64_t> shape, std::vector<Scalar> scalars)
        : shape_(std::move(shape)), scalars_(std::move(scalars)) {
        VELMORAND_PRECONDITION(productOf(shape_) == static_cast<std::int64_t>(scalars_.size()),
                               "MLShapedArray: the scalars do not fill the shape");
    }

    // The elements of a multi-array (whatever its strides), converted.
    explicit MLShapedArray(const MLMultiArray& array) : shape_(array.shape()) {
        scalars_.reserve(static_cast<std::size_t>(array.count()));
        for (std::int64_t i = 0; i < array.count(); ++i) scalars_.push_back(fromNumber(array.numberAt(i)));
    }

    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::vector<Scalar>& scalars() const noexcept { return scalars_; }
    std::int64_t count() const noexcept { return static_cast<std::int64_t>(scalars_.size()); }

    // A new contiguous multi-array of the matching data type holding a copy
    // of the scalars. Throws MLError(invalidShape) where MLMultiArray does
    // (an empty shape).
    MLMultiArray multiArray() const {
        MLMultiArray array(shape_, dataType);
        std::copy(scalars_.begin(), scalars_.end(), array.data<Scalar>());
        return array;
    }

    friend bool operator==(const MLShapedArray& a, const MLShapedArray& b) {
        if (a.shape_ != b.shape_ || a.scalars_.size() != b.scalars_.size()) return false;
        for (std::size_t i = 0; i < a.scalars_.size(); ++i) {
            if (!equalScalars(a.scalars_[i], b.scalars_[i])) return false;
        }
        return true;
    }

private:
    // Integers truncate toward zero and must lie in range (as a multi-array's
    // own int32 stores do); floating types round to nearest even.
    static Scalar fromNumber(double value) {
        if constexpr (std::is_same_v<Scalar, std::int32_t>) {
            const double truncated = std::trunc(value);
            VELMORAND_PRECONDITION(truncated >= -2147483648.0 && truncated <= 2147483647.0,
                                   "MLShapedArray: value does not fit in an int32 scalar");
            return static_cast<std::int32_t>(truncated);
        } else {
            return Scalar(value);
        }
    }
    static std::int64_t productOf(const std::vector<std::int64_t>& shape) {
        return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
    }
    static bool equalScalars(Scalar a, Scalar b) {
        if constexpr (std::is_same_v<Scalar, Float16>) {
            return a.toFloat() == b.toFloat();
        } else {
            return a == b;
        }
    }

    std::vector<std::int64_t> shape_;
    std::vector<Scalar> scalars_;
};

}  // namespace platform
