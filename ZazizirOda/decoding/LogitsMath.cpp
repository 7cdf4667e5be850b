/*
 * Converts float16 logits into per-thread float buffers and computes the maximum and a stable
 * log-sum-exp over them. summarizeLogSoftmax combines these into the two values the timestamp rule
 * compares, rounding each log-probability to float16. toFloats and scaledToFloats share one
 * buffer, so a later call on the same thread overwrites the span an earlier one returned.
 * logSumExp and the tail use separate buffers so they never clobber that span.
 */
#include "ZazizirOda/decoding/LogitsMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/ml/Kernels.h"

namespace zaziziroda::logits_math {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// These buffers only grow and never shrink.
std::vector<float>& floatBuffer(std::size_t size) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
}

// A buffer separate from floatBuffer, so logSumExp's scratch never overwrites the values span it
// is reading.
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
    // A contiguous array is converted in one bulk kernel call; otherwise each element's storage
    // offset is looked up.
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
    for (float& value : values) value = platform::Float16(value * factor).toFloat();
    return values;
}

Maximum maximum(std::span<const float> values) {
    Maximum best{kNegativeInfinity, 0};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The strict comparison keeps the first index on ties and skips NaNs, because any
        // comparison with NaN is false.
        if (values[i] > best.value) best = {values[i], static_cast<std::int64_t>(i)};
    }
    return best;
}

double logSumExp(std::span<const float> values, float maximum) {
    // An empty span, or a maximum of -infinity, which means every value is -infinity, gives
    // -infinity.
    if (values.empty() || !(maximum > kNegativeInfinity)) return kNegativeInfinity;
    if (std::isinf(maximum)) return maximum;  // +infinity dominates
    std::vector<float>& scratch = expBuffer(values.size());
    // Subtracting the maximum keeps each exponential at most 1, which avoids overflow. For [0, 0]
    // with maximum 0 the result is 0 + log 2, about 0.693.
    for (std::size_t i = 0; i < values.size(); ++i) scratch[i] = values[i] - maximum;
    platform::kernels::exp(scratch.data(), values.size());
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) sum += scratch[i];
    return maximum + std::log(sum);
}

HalfLogSoftmaxSummary summarizeLogSoftmax(const platform::MLMultiArray& logits, std::int64_t split) {
    const std::span<const float> values = toFloats(logits);
    // The split is clamped to [0, V], so an out-of-range split leaves one side empty rather than
    // slicing out of bounds.
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(split, 0, static_cast<std::int64_t>(values.size())));
    // This is the log of the softmax normalizer; subtracting it from a logit gives that token's
    // log-probability.
    const float all = static_cast<float>(logSumExp(values, maximum(values).value));
    // Each log-probability is a float16 value, as in a half-precision
    // log-softmax; the reductions then run over those values.
    std::span<const float> tail = values.subspan(at);
    // A third buffer is needed, because values lives in floatBuffer and logSumExp writes
    // expBuffer.
    thread_local std::vector<float> tailBuffer;
    tailBuffer.resize(tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) tailBuffer[i] = platform::Float16(tail[i] - all).toFloat();
    const std::span<const float> tailSpan(tailBuffer.data(), tailBuffer.size());
    const float tailLse = static_cast<float>(logSumExp(tailSpan, maximum(tailSpan).value));
    // Rounding is monotonic, so taking the maximum of the head before subtracting and rounding
    // gives the same value as rounding every element first. An empty head yields -infinity.
    const float headMax = maximum(values.first(at)).value;
    return {tailLse, platform::Float16(headMax - all).toFloat()};
}

}  // namespace zaziziroda::logits_math
