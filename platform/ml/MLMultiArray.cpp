#include "platform/ml/MLMultiArray.h"

#include "platform/ml/MLError.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace platform {
namespace {

constexpr std::int64_t maxInt64 = std::numeric_limits<std::int64_t>::max();

std::string describe(std::span<const std::int64_t> values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// Validates a shape and returns its element count; the byte size must fit in
// memory as well.
std::int64_t checkedCount(std::span<const std::int64_t> shape, MLMultiArrayDataType dataType) {
    if (shape.empty()) {
        throw MLError(MLErrorCode::invalidShape, "MLMultiArray: shape must have at least one dimension");
    }
    const auto size = static_cast<std::int64_t>(elementSize(dataType));
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) {
        if (dimension < 0) {
            throw MLError(MLErrorCode::invalidShape,
                          "MLMultiArray: negative dimension in shape " + describe(shape));
        }
        if (dimension != 0 && count > maxInt64 / size / dimension) {
            throw MLError(MLErrorCode::invalidShape,
                          "MLMultiArray: shape " + describe(shape) + " is too large");
        }
        count *= dimension;
    }
    return count;
}

}  // namespace

std::vector<std::int64_t> MLMultiArray::contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= shape[k] > 0 ? shape[k] : 1;
    }
    return strides;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), dataType_(dataType) {
    count_ = checkedCount(shape_, dataType_);
    strides_ = contiguousStrides(shape_);
    try {
        storage_ = MLMultiArrayStorage::allocate(static_cast<std::size_t>(count_) *
                                                 elementSize(dataType_));
    } catch (const std::bad_alloc&) {
        throw MLError(MLErrorCode::invalidShape,
                      "MLMultiArray: cannot allocate storage for shape " + describe(shape_));
    }
    first_ = storage_->bytes();
}

MLMultiArray::MLMultiArray(std::shared_ptr<MLMultiArrayStorage> storage,
                           std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, std::int64_t offset)
    : storage_(std::move(storage)),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      offset_(offset) {
    count_ = checkedCount(shape_, dataType_);
    const auto layoutError = [&](const std::string& why) {
        return MLError(MLErrorCode::invalidLayout,
                       "MLMultiArray: " + why + " (shape " + describe(shape_) + ", strides " +
                           describe(strides_) + ", offset " + std::to_string(offset_) + ")");
    };
    if (!storage_) throw layoutError("no storage");
    if (strides_.size() != shape_.size()) throw layoutError("strides do not match the shape's rank");
    const std::size_t size = elementSize(dataType_);
    if (reinterpret_cast<std::uintptr_t>(storage_->bytes()) % size != 0) {
        throw layoutError("storage is not aligned for the element type");
    }
    if (offset_ < 0) throw layoutError("negative offset");
    const auto available = static_cast<std::int64_t>(storage_->byteCount() / size);
    // The furthest element a view reaches is offset + sum((shape[k] - 1) * strides[k]).
    std::int64_t last = offset_;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (strides_[k] < 0) throw layoutError("negative stride");
        if (count_ == 0) continue;
        const std::int64_t reach = shape_[k] - 1;
        if (reach > 0 && (strides_[k] > (maxInt64 - last) / reach)) {
            throw layoutError("view reaches past the end of the storage");
        }
        last += reach * strides_[k];
    }
    if (count_ == 0 ? offset_ > available : last >= available) {
        throw layoutError("view reaches past the end of the storage");
    }
    first_ = storage_->bytes() + static_cast<std::size_t>(offset_) * size;
}

bool MLMultiArray::isContiguous() const noexcept {
    if (count_ == 0) return true;
    std::int64_t expected = 1;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        if (shape_[k] != 1 && strides_[k] != expected) return false;
        expected *= shape_[k];
    }
    return true;
}

std::int64_t MLMultiArray::offset(std::span<const std::int64_t> index) const {
    VELMORAND_PRECONDITION(index.size() == shape_.size(),
                           "MLMultiArray: index rank differs from the shape's rank");
    std::int64_t result = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        VELMORAND_PRECONDITION(index[k] >= 0 && index[k] < shape_[k], "MLMultiArray: index out of range");
        result += index[k] * strides_[k];
    }
    return result;
}

std::int64_t MLMultiArray::offsetOfLinearIndex(std::int64_t linearIndex) const {
    VELMORAND_PRECONDITION(linearIndex >= 0 && linearIndex < count_,
                           "MLMultiArray: linear index out of range");
    std::int64_t result = 0;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        result += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return result;
}

double MLMultiArray::numberAt(std::int64_t linearIndex) const {
    const std::int64_t at = offsetOfLinearIndex(linearIndex);
    switch (dataType_) {
        case MLMultiArrayDataType::float16: return static_cast<Float16*>(first_)[at].toFloat();
        case MLMultiArrayDataType::float32: return static_cast<float*>(first_)[at];
        case MLMultiArrayDataType::float64: return static_cast<double*>(first_)[at];
        case MLMultiArrayDataType::int32: return static_cast<std::int32_t*>(first_)[at];
    }
    return 0;
}

void MLMultiArray::setNumberAt(std::int64_t linearIndex, double value) const {
    const std::int64_t at = offsetOfLinearIndex(linearIndex);
    switch (dataType_) {
        case MLMultiArrayDataType::float16:
            static_cast<Float16*>(first_)[at] = Float16(value);
            return;
        case MLMultiArrayDataType::float32:
            static_cast<float*>(first_)[at] = static_cast<float>(value);
            return;
        case MLMultiArrayDataType::float64:
            static_cast<double*>(first_)[at] = value;
            return;
        case MLMultiArrayDataType::int32: {
            const double truncated = std::trunc(value);
            VELMORAND_PRECONDITION(truncated >= std::numeric_limits<std::int32_t>::min() &&
                                       truncated <= std::numeric_limits<std::int32_t>::max(),
                                   "MLMultiArray: value does not fit in an int32 element");
            static_cast<std::int32_t*>(first_)[at] = static_cast<std::int32_t>(truncated);
            return;
        }
    }
}

bool MLMultiArray::isSameArray(const MLMultiArray& other) const noexcept {
    return storage_ == other.storage_ && offset_ == other.offset_ && dataType_ == other.dataType_ &&
           shape_ == other.shape_ && strides_ == other.strides_;
}

MLMultiArray MLMultiArray::copy() const {
    MLMultiArray result(shape_, dataType_);
    const std::size_t size = elementSize(dataType_);
    if (isContiguous()) {
        std::memcpy(result.first_, first_, static_cast<std::size_t>(count_) * size);
        return result;
    }
    auto* target = static_cast<std::byte*>(result.first_);
    const auto* source = static_cast<const std::byte*>(first_);
    for (std::int64_t i = 0; i < count_; ++i) {
        std::memcpy(target + static_cast<std::size_t>(i) * size,
                    source + static_cast<std::size_t>(offsetOfLinearIndex(i)) * size, size);
    }
    return result;
}

std::vector<std::int64_t> MLMultiArray::asIntArray() const {
    std::vector<std::int64_t> values;
    values.reserve(static_cast<std::size_t>(count_));
    for (std::int64_t i = 0; i < count_; ++i) {
        if (dataType_ == MLMultiArrayDataType::int32) {
            values.push_back(atLinear<std::int32_t>(i));
            continue;
        }
        const double truncated = std::trunc(numberAt(i));
        VELMORAND_PRECONDITION(truncated >= -2147483648.0 && truncated <= 2147483647.0,
                               "asIntArray: value does not fit in 32 bits");
        values.push_back(static_cast<std::int64_t>(truncated));
    }
    return values;
}

std::vector<float> MLMultiArray::asFloatArray() const {
    VELMORAND_PRECONDITION(dataType_ != MLMultiArrayDataType::float64, "Unsupported data type");
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count_));
    for (std::int64_t i = 0; i < count_; ++i) {
        switch (dataType_) {
            case MLMultiArrayDataType::float32: values.push_back(atLinear<float>(i)); break;
            case MLMultiArrayDataType::float16: values.push_back(atLinear<Float16>(i).toFloat()); break;
            default: values.push_back(static_cast<float>(atLinear<std::int32_t>(i))); break;
        }
    }
    return values;
}

MLMultiArray MLMultiArray::asMLMultiArray() const {
    VELMORAND_PRECONDITION(dataType_ != MLMultiArrayDataType::float64, "Unsupported data type");
    return copy();
}

}  // namespace platform
