#pragma once

// Element-wise copies between strided feature views and contiguous float
// buffers, in the view's logical (row-major) order, for any element type.

#include "platform/ml/Network.h"

namespace platform {

void copyToFloat(const TensorView& source, float* destination);
void copyFromFloat(const float* source, const TensorView& destination);

}  // namespace platform
