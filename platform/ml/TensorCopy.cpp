/*
 * Copies between a strided TensorView and a contiguous float buffer, element by element in
 * row-major order. Both directions first try a fast path for a contiguous view: a plain memcpy for
 * float32, or the fp16 conversion kernel for float16. Any other case walks the view with
 * forEachOffset, which yields each element's logical index and storage offset, and converts
 * through readElement or writeElement.
 */
#include "platform/ml/TensorCopy.h"

#include <cstring>

#include "platform/ml/Kernels.h"
#include "platform/base/Float16.h"

namespace platform {

namespace {

// Offset counts elements, not bytes; a type outside the switch reads as 0.
float readElement(const TensorView& view, int64_t offset) {
    switch (view.type) {
        case MLMultiArrayDataType::float16: return Float16::fromBits(view.as<const uint16_t>()[offset]).toFloat();
        case MLMultiArrayDataType::float32: return view.as<const float>()[offset];
        case MLMultiArrayDataType::float64: return float(view.as<const double>()[offset]);
        case MLMultiArrayDataType::int32: return float(view.as<const int32_t>()[offset]);
    }
    return 0;
}

void writeElement(const TensorView& view, int64_t offset, float value) {
    switch (view.type) {
        case MLMultiArrayDataType::float16: view.as<uint16_t>()[offset] = Float16(value).bits(); break;
        case MLMultiArrayDataType::float32: view.as<float>()[offset] = value; break;
        case MLMultiArrayDataType::float64: view.as<double>()[offset] = value; break;
        // The int32 conversion truncates toward zero, so 2.9f is stored as 2.
        case MLMultiArrayDataType::int32: view.as<int32_t>()[offset] = int32_t(value); break;
    }
}

// Odometer walk: the last axis advances fastest, and the storage offset moves by a stride instead
// of being recomputed. With shape [2, 3] and strides [1, 2], visit sees (linear, offset) pairs
// (0,0), (1,2), (2,4), (3,1), (4,3), (5,5).
template <class Visit>
void forEachOffset(const TensorView& view, Visit&& visit) {
    const size_t rank = view.shape.size();
    std::vector<int64_t> index(rank, 0);
    const int64_t total = view.count();
    int64_t offset = 0;
    for (int64_t linear = 0; linear < total; ++linear) {
        visit(linear, offset);
        for (size_t axis = rank; axis-- > 0;) {
            if (++index[axis] < view.shape[axis]) {
                offset += view.strides[axis];
                break;
            }
            // The axis wrapped, so undo its shape-1 steps and carry into the next axis. After the
            // last element, the carry runs past axis 0 and the loop ends.
            offset -= view.strides[axis] * (view.shape[axis] - 1);
            index[axis] = 0;
        }
    }
}

}  // namespace

void copyToFloat(const TensorView& source, float* destination) {
    // Other contiguous types still go through the per-element loop below.
    if (source.isContiguous()) {
        const size_t count = size_t(source.count());
        if (source.type == MLMultiArrayDataType::float32) {
            std::memcpy(destination, source.data, count * sizeof(float));
            return;
        }
        if (source.type == MLMultiArrayDataType::float16) {
            kernels::halfToFloat(source.as<const uint16_t>(), destination, count);
            return;
        }
    }
    forEachOffset(source, [&](int64_t linear, int64_t offset) { destination[linear] = readElement(source, offset); });
}

void copyFromFloat(const float* source, const TensorView& destination) {
    if (destination.isContiguous()) {
        const size_t count = size_t(destination.count());
        if (destination.type == MLMultiArrayDataType::float32) {
            std::memcpy(destination.data, source, count * sizeof(float));
            return;
        }
        if (destination.type == MLMultiArrayDataType::float16) {
            kernels::floatToHalf(source, destination.as<uint16_t>(), count);
            return;
        }
    }
    forEachOffset(destination, [&](int64_t linear, int64_t offset) { writeElement(destination, offset, source[linear]); });
}

}  // namespace platform
