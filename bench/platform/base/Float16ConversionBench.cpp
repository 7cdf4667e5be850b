// Bulk float <-> Float16 conversion, scalar loop against F16C, at a logits row
// (51,865 values) and at a key-value cache (384 x 448 values).

#include "platform/base/Float16Conversion.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using platform::Float16;
using platform::Float16ConversionPath;

// Draws the values from a normal distribution with mean 0 and standard deviation 4, seeded with 7,
// so every run and both paths convert identical inputs that lie well inside Float16's range.
std::vector<float> sampleFloats(std::size_t count) {
    std::mt19937 random(7);
    std::normal_distribution<float> distribution(0.0f, 4.0f);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(random);
    return values;
}

// Only the f16c path can be skipped: SkipWithError marks the run as failed, and returning true
// lets the caller leave before entering the state loop. The scalar path always runs.
bool skipUnavailable(benchmark::State& state, Float16ConversionPath path) {
    if (path == Float16ConversionPath::f16c && !platform::float16HardwareConversionAvailable()) {
        state.SkipWithError("F16C is not available on this processor");
        return true;
    }
    return false;
}

void floatToHalf(benchmark::State& state, Float16ConversionPath path) {
    if (skipUnavailable(state, path)) return;
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> source = sampleFloats(count);
    std::vector<Float16> destination(count);
    for (auto _ : state) {
        platform::convertFloatToFloat16(source, destination, path);
        // DoNotOptimize on the buffer, together with ClobberMemory, keeps the compiler from
        // treating the writes into destination as dead and dropping the conversion.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // Items are iterations times count, so the report gives values per second, which stays
    // comparable across the two sizes.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void halfToFloat(benchmark::State& state, Float16ConversionPath path) {
    if (skipUnavailable(state, path)) return;
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<float> values = sampleFloats(count);
    std::vector<Float16> source(count);
    // The half-precision source is built once with the scalar path, so both halfToFloat variants
    // read the same bits and only the conversion back to float is timed.
    platform::convertFloatToFloat16(values, source, Float16ConversionPath::scalar);
    std::vector<float> destination(count);
    for (auto _ : state) {
        platform::convertFloat16ToFloat(source, destination, path);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

// 384 * 448 = 172,032 values, about 3.3 times the 51,865 of the logits row.
BENCHMARK_CAPTURE(floatToHalf, scalar, Float16ConversionPath::scalar)->Arg(51865)->Arg(384 * 448);
BENCHMARK_CAPTURE(floatToHalf, f16c, Float16ConversionPath::f16c)->Arg(51865)->Arg(384 * 448);
BENCHMARK_CAPTURE(halfToFloat, scalar, Float16ConversionPath::scalar)->Arg(51865)->Arg(384 * 448);
BENCHMARK_CAPTURE(halfToFloat, f16c, Float16ConversionPath::f16c)->Arg(51865)->Arg(384 * 448);

}  // namespace

BENCHMARK_MAIN();
