#pragma once

// Bulk conversions between float and Float16 for hot loops.
//
// The default entry points use the CPU's F16C instructions when the processor
// has them (checked once, at first use) and a scalar loop otherwise; both give
// bit-identical results to the scalar conversions of Float16. Source and
// destination must have the same size and must not overlap.

#include "platform/base/Float16.h"

#include <span>

namespace platform {

enum class Float16ConversionPath {
    scalar,  // portable loop over Float16's own conversions
    f16c,    // x86 F16C instructions, eight values at a time
};

// Whether this processor (and build) can run the F16C path.
bool float16HardwareConversionAvailable() noexcept;

// The path the default entry points take on this machine.
Float16ConversionPath float16DefaultConversionPath() noexcept;

void convertFloatToFloat16(std::span<const float> source, std::span<Float16> destination);
void convertFloat16ToFloat(std::span<const Float16> source, std::span<float> destination);

// The same conversions on a chosen path, for tests and benchmarks. Asking for
// f16c where it is unavailable is a programming error.
void convertFloatToFloat16(std::span<const float> source, std::span<Float16> destination,
                           Float16ConversionPath path);
void convertFloat16ToFloat(std::span<const Float16> source, std::span<float> destination,
                           Float16ConversionPath path);

}  // namespace platform
