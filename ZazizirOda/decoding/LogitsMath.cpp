#include "ZazizirOda/decoding/LogitsMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/ml/Kernels.h"

namespace zaziziroda::logits_math {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

std::vector<float>& floatBuffer(std::size_t size) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
}

std::vector<float>& expBuffer(std::size_t size) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
}

}  // namespace

std::span<float> toFloats(const platform::MLMultiArray& logits) {
    const auto count = static_cast<std::size_t>(logits.count());
    std::vector<float>& buffer = floatBuffer(count);
    const auto* half = logits.data<std::uint16_t>();
    if (logits.isContiguous()) {
        platform::kernels::halfToFloat(half, buffer.data(), count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            buffer[i] = platform::Float16::fromBits(half[logits.offsetOfLinearIndex(static_cast<std::int64_t>(i))])
                            .toFloat();
        }
    }
    return {buffer.data(), count};
}

std::span<float> scaledToFloats(const platform::MLMultiArray& logits, platform::Float16 scale) {
    std::span<float> values = toFloats(logits);
    const float factor = scale.toFloat();
    // The product is rounded to float16, as a half-precision activation would.
    // A suppressed token stays suppressed whatever the sign of the scale.
    for (float& value : values) {
        if (!std::isinf(value) || value > 0) value = platform::Float16(value * factor).toFloat();
    }
    return values;
}

Maximum maximum(std::span<const float> values) {
    Maximum best{kNegativeInfinity, 0};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > best.value) best = {values[i], static_cast<std::int64_t>(i)};
    }
    return best;
}

double logSumExp(std::span<const float> values, float maximum) {
    if (values.empty() || !(maximum > kNegativeInfinity)) return kNegativeInfinity;
    if (std::isinf(maximum)) return maximum;  // +infinity dominates
    std::vector<float>& scratch = expBuffer(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) scratch[i] = values[i] - maximum;
    platform::kernels::exp(scratch.data(), values.size());
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += scratch[i];
    return maximum + std::log(sum);
}

namespace {

double logSumExpHalf(const std::uint16_t* half, std::size_t count, float maximum) {
    if (!(maximum > kNegativeInfinity)) return kNegativeInfinity;
    if (std::isinf(maximum)) return maximum;
    return maximum + std::log(platform::kernels::sumExpHalf(half, count, maximum));
}

}  // namespace

HalfSoftmax halfSoftmax(const platform::MLMultiArray& logits) {
    if (!logits.isContiguous()) {
        const std::span<const float> values = toFloats(logits);
        const Maximum best = maximum(values);
        return {best.value, best.index, logSumExp(values, best.value)};
    }
    const auto* half = logits.data<std::uint16_t>();
    const auto count = static_cast<std::size_t>(logits.count());
    const platform::kernels::HalfMaximum best = platform::kernels::maxHalf(half, count);
    return {best.value, static_cast<std::int64_t>(best.index), logSumExpHalf(half, count, best.value)};
}

namespace {

// Contiguous float16 logits cut at `split`, with the maximum of each side.
struct SplitHalves {
    const std::uint16_t* half;
    std::size_t count, at;
    float headMax, tailMax;
};

SplitHalves splitHalves(const platform::MLMultiArray& logits, std::int64_t split) {
    const auto* half = logits.data<std::uint16_t>();
    const auto count = static_cast<std::size_t>(logits.count());
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(split, 0, static_cast<std::int64_t>(count)));
    return {half, count, at, platform::kernels::maxHalf(half, at).value,
            platform::kernels::maxHalf(half + at, count - at).value};
}

HalfLogSoftmaxSummary summarize(const SplitHalves& logits) {
    const float all = static_cast<float>(
        logSumExpHalf(logits.half, logits.count, std::max(logits.headMax, logits.tailMax)));
    // Each log-probability is a float16 value, as in a half-precision
    // log-softmax; the reductions then run over those values.
    const std::size_t tailCount = logits.count - logits.at;
    thread_local std::vector<float> tailFloats;
    thread_local std::vector<std::uint16_t> tailHalves;
    tailFloats.resize(tailCount);
    tailHalves.resize(tailCount);
    platform::kernels::halfToFloat(logits.half + logits.at, tailFloats.data(), tailCount);
    for (float& value : tailFloats) value -= all;
    platform::kernels::floatToHalf(tailFloats.data(), tailHalves.data(), tailCount);
    const float tailMax = platform::kernels::maxHalf(tailHalves.data(), tailCount).value;
    const float tailLse = static_cast<float>(logSumExpHalf(tailHalves.data(), tailCount, tailMax));
    return {tailLse, platform::Float16(logits.headMax - all).toFloat()};
}

bool roundedTailWins(const SplitHalves& logits) {
    const HalfLogSoftmaxSummary exact = summarize(logits);
    return platform::Float16(exact.tailLogSumExp).toFloat() > platform::Float16(exact.headMax).toFloat();
}

}  // namespace

HalfLogSoftmaxSummary summarizeLogSoftmax(const platform::MLMultiArray& logits, std::int64_t split) {
    if (!logits.isContiguous()) return summarizeLogSoftmax(logits.copy(), split);
    return summarize(splitHalves(logits, split));
}

bool tailOutweighsHead(const platform::MLMultiArray& logits, std::int64_t split) {
    if (!logits.isContiguous()) return tailOutweighsHead(logits.copy(), split);
    const SplitHalves sides = splitHalves(logits, split);
    const float headMax = sides.headMax, tailMax = sides.tailMax;
    if (!(tailMax > kNegativeInfinity) || std::isnan(headMax)) return false;
    if (!(headMax > kNegativeInfinity)) return true;
    if (std::isinf(headMax) || std::isinf(tailMax)) return roundedTailWins(sides);
    const double tail = logSumExpHalf(sides.half + sides.at, sides.count - sides.at, tailMax);
    // Both log-probabilities lie within `reach` of 0: the normaliser is at
    // least the larger maximum and at most that plus log(V).
    const double top = std::max<double>(headMax, tail);
    const double reach = top - std::min<double>(headMax, tailMax) + std::log(double(sides.count)) + 1.0;
    // Rounding moves each side by at most one float16 step at that size
    // (2^-10 relative); leave four steps of room.
    if (std::fabs(tail - headMax) > 4.0 * reach / 1024.0) return tail > headMax;
    return roundedTailWins(sides);
}

}  // namespace zaziziroda::logits_math
