#pragma once

// One feature's value as it passes into or out of a model: a multi-array, a
// 64-bit integer, a double or a text. A multi-array value refers to the
// array's elements (MLMultiArray is a view), it does not copy them.

#include "platform/ml/MLFeatureType.h"
#include "platform/ml/MLMultiArray.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform {

class MLFeatureValue {
public:
    explicit MLFeatureValue(MLMultiArray array) : value_(std::move(array)) {}
    explicit MLFeatureValue(std::int64_t value) : value_(value) {}
    explicit MLFeatureValue(double value) : value_(value) {}
    explicit MLFeatureValue(std::string value) : value_(std::move(value)) {}

    MLFeatureType type() const noexcept;

    // The held value when it is of that kind; null or empty otherwise.
    const MLMultiArray* multiArrayValue() const noexcept { return std::get_if<MLMultiArray>(&value_); }
    std::optional<std::int64_t> int64Value() const noexcept;
    std::optional<double> doubleValue() const noexcept;
    const std::string* stringValue() const noexcept { return std::get_if<std::string>(&value_); }

private:
    std::variant<MLMultiArray, std::int64_t, double, std::string> value_;
};

}  // namespace platform
