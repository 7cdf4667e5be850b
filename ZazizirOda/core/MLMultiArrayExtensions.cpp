/*
 * Provides the non-template multi-array helpers. They build int32 arrays from token values,
 * compute strided element offsets, and check that an offset stays inside a view, which `fill`
 * needs. They also write one float16 value over a range of the last dimension of logits, using a
 * fast path when that dimension is contiguous.
 */
#include "ZazizirOda/core/MLMultiArrayExtensions.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zaziziroda {

namespace detail {

bool isReachableOffset(const platform::MLMultiArray& array, std::int64_t offset) noexcept {
    // The elements of a view lie between offset 0 and the offset of its last
    // element (strides are never negative).
    if (offset < 0 || array.count() == 0) return false;
    std::int64_t last = 0;
    // The result is the offset of the view's last element. Example: shape [1, 1, 5] with strides
    // [5, 5, 1] gives 0 + 0 + 4 = 4, so offsets 0 to 4 pass.
    for (std::size_t k = 0; k < array.rank(); ++k) last += (array.shape()[k] - 1) * array.strides()[k];
    return offset <= last;
}

}  // namespace detail

platform::MLMultiArray multiArrayFrom(const std::vector<std::int64_t>& values, std::size_t dims) {
    VELMORAND_PRECONDITION(dims >= 1, "multiArrayFrom: the rank must be at least 1");
    // Every dimension but the last is 1. For example, dims 3 and four values give shape [1, 1, 4].
    std::vector<std::int64_t> shape(dims, 1);
    shape.back() = static_cast<std::int64_t>(values.size());
    platform::MLMultiArray array(shape, platform::MLMultiArrayDataType::int32);
    // The array is freshly created and contiguous, so element i of `values` lands at linear
    // position i.
    auto* data = array.data<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i) {
        VELMORAND_PRECONDITION(values[i] >= std::numeric_limits<std::int32_t>::min() &&
                                   values[i] <= std::numeric_limits<std::int32_t>::max(),
                               "multiArrayFrom: a value does not fit 32 bits");
        data[i] = static_cast<std::int32_t>(values[i]);
    }
    return array;
}

std::int64_t linearOffset(const platform::MLMultiArray& array, std::span<const std::int64_t> index,
                          std::optional<std::span<const std::int64_t>> strides) {
    // Explicit strides replace the array's own, which lets a caller address the array under a
    // different layout.
    std::span<const std::int64_t> steps = strides ? *strides : std::span<const std::int64_t>(array.strides());
    std::int64_t offset = 0;
    // Extra index entries or extra strides are ignored, rather than rejected.
    const std::size_t count = std::min(index.size(), steps.size());
    for (std::size_t k = 0; k < count; ++k) offset += index[k] * steps[k];
    return offset;
}

void fillLastDimension(const platform::MLMultiArray& array, std::int64_t begin, std::int64_t end,
                       platform::Float16 value) {
    const auto& shape = array.shape();
    VELMORAND_PRECONDITION(shape.size() == 3 && shape[0] == 1 && shape[1] == 1,
                           "fillLastDimension requires a shape of [1, 1, n]");
    VELMORAND_PRECONDITION(0 <= begin && begin <= end && end <= shape[2],
                           "fillLastDimension: the range lies outside the last dimension");
    platform::Float16* data = array.data<platform::Float16>();
    const std::int64_t stride = array.strides()[2];
    // With stride 1, the range from `begin` to `end` is a single run of adjacent halves, so it can
    // be written in wide stores.
    if (stride == 1) {
        // Four halves per 8-byte store: the suppressions of a decoding step
        // cover most of the vocabulary.
        auto* out = reinterpret_cast<std::uint16_t*>(data) + begin;
        const auto count = static_cast<std::size_t>(end - begin);
        // The multiplication copies the 16-bit pattern into each of the four 16-bit lanes of the
        // 64-bit word, so one memcpy writes four elements.
        const std::uint64_t pattern = std::uint64_t{value.bits()} * 0x0001000100010001ull;
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) std::memcpy(out + i, &pattern, sizeof pattern);
        // This loop handles the remainder. For example, a count of 10 takes two 4-element stores
        // and then 2 single writes.
        for (; i < count; ++i) out[i] = value.bits();
        return;
    }
    // In a strided last dimension, element i of the row is at i * stride, because the shape check
    // fixes the first two indexes at 0.
    for (std::int64_t i = begin; i < end; ++i) data[i * stride] = value;
}

}  // namespace zaziziroda
