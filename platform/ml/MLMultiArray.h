#pragma once

// A multi-dimensional array of numbers: the tensor type that model inputs and
// outputs, decoder caches, masks and logits are made of.
//
// An MLMultiArray is a view: a shape, strides counted in elements, an element
// offset and a data type over shared element storage (MLMultiArrayStorage).
// Copying an MLMultiArray copies the view, not the elements: both copies read
// and write the same numbers, as references to one array do. Several arrays
// with different shapes or strides may also be built over one storage, so a
// cache can alias the buffers of another array. `copy()` makes an independent
// contiguous array.
//
// Element access never goes through the data type at run time on the hot
// path: `data<T>()` checks T once and hands out a raw pointer to the first
// element; offsets from there follow `strides()`. Arrays created from a shape
// are zero-filled and contiguous in row-major order (last axis fastest).
// Halves are stored as plain 16-bit Float16 values.
//
// Constness is that of a pointer: a const MLMultiArray still gives write
// access to its elements. Callers do not write the same elements from two
// threads at once.

#include "platform/base/Precondition.h"
#include "platform/ml/MLMultiArrayDataType.h"
#include "platform/ml/MLMultiArrayStorage.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace platform {

class MLMultiArray {
public:
    // A zero-filled contiguous array. Throws MLError(invalidShape) for an empty
    // shape, a negative dimension, or a size that does not fit in memory.
    // Dimensions of 0 give an array of no elements.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // A view over existing storage: element (i0, i1, ...) lives at
    // offset + i0 * strides[0] + i1 * strides[1] + ... elements from the start
    // of the storage. Throws MLError(invalidShape) as above and
    // MLError(invalidLayout) when the strides are negative, do not match the
    // shape's rank, or reach past the end of the storage.
    MLMultiArray(std::shared_ptr<MLMultiArrayStorage> storage, std::vector<std::int64_t> shape,
                 MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                 std::int64_t offset = 0);

    // Row-major strides for a shape: the last axis has stride 1.
    static std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    std::size_t rank() const noexcept { return shape_.size(); }
    // The product of the shape.
    std::int64_t count() const noexcept { return count_; }
    // Whether the elements lie back to back in row-major order, so that
    // data<T>()[i] is the i-th element.
    bool isContiguous() const noexcept;

    // The first element (at the view's offset), untyped.
    void* dataPointer() const noexcept { return first_; }

    // The first element as T; T must access this data type (Float16 or
    // std::uint16_t for float16, float, double, std::int32_t), otherwise the
    // program stops.
    template <typename T>
    T* data() const {
        VELMORAND_PRECONDITION(accessesElementsOf<T>(dataType_),
                               "MLMultiArray: element type does not match the data type");
        return static_cast<T*>(first_);
    }

    // Element offset of a full multi-index through the strides. Each index
    // must lie inside its dimension; otherwise the program stops.
    std::int64_t offset(std::span<const std::int64_t> index) const;
    std::int64_t offset(std::initializer_list<std::int64_t> index) const {
        return offset(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    // Element offset of the element at a row-major linear index in
    // 0 ..< count(), whatever the strides.
    std::int64_t offsetOfLinearIndex(std::int64_t linearIndex) const;

    template <typename T>
    T& at(std::span<const std::int64_t> index) const {
        return data<T>()[offset(index)];
    }
    template <typename T>
    T& at(std::initializer_list<std::int64_t> index) const {
        return data<T>()[offset(index)];
    }
    template <typename T>
    T& atLinear(std::int64_t linearIndex) const {
        return data<T>()[offsetOfLinearIndex(linearIndex)];
    }

    // The element at a linear index as a number, whatever the data type, and
    // the reverse (converted to the data type: rounded to nearest even for
    // float16 and float32, truncated toward zero for int32, whose range the
    // value must lie in).
    double numberAt(std::int64_t linearIndex) const;
    void setNumberAt(std::int64_t linearIndex, double value) const;

    const std::shared_ptr<MLMultiArrayStorage>& storage() const noexcept { return storage_; }
    // Offset of the first element from the start of the storage, in elements.
    std::int64_t storageOffset() const noexcept { return offset_; }
    bool sharesStorageWith(const MLMultiArray& other) const noexcept {
        return storage_ == other.storage_;
    }
    // Same storage, offset, shape, strides and data type: the same array.
    bool isSameArray(const MLMultiArray& other) const noexcept;

    // An independent, contiguous copy of the elements.
    MLMultiArray copy() const;

    // The values read back as plain lists, in row-major element order
    // (whatever the strides). The runtime computes its outputs before it
    // answers, so these never wait.
    // As integers: int32 values widened; values of another type truncated
    // toward zero, and they must fit in 32 bits.
    std::vector<std::int64_t> asIntArray() const;
    // As 32-bit floats: float32 values as they are, float16 and int32
    // converted. A float64 array is no tensor value of the engine's: the
    // program stops ("Unsupported data type").
    std::vector<float> asFloatArray() const;
    // A new contiguous array with this one's shape, data type and values;
    // float64 stops the program as above.
    MLMultiArray asMLMultiArray() const;

private:
    std::shared_ptr<MLMultiArrayStorage> storage_;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t offset_ = 0;
    std::int64_t count_ = 0;
    void* first_ = nullptr;
};

}  // namespace platform
