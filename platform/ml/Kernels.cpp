/*
 * Float kernels for the model code: dense products through OpenBLAS, layer norm, GELU, softmax and
 * exp on float arrays, and products, conversions and reductions over half-precision weights held
 * as uint16_t bit patterns. Each public function reads one process-wide kernel level and
 * dispatches to a 16-lane AVX-512 body, an 8-lane AVX2/FMA/F16C body or a scalar loop. The level
 * starts at the best the CPU supports, and setHalfKernels can only lower it. The matrix-vector
 * kernels read row-major half matrices with a separate rowStride, so a row may be longer in memory
 * than the cols it uses.
 */
#include "platform/ml/Kernels.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/base/Float16.h"
#include "platform/base/Float16Conversion.h"
#include "platform/ml/ThreadPool.h"

namespace platform::kernels {

namespace {

// Lets the functions marked with it use AVX2, FMA and F16C instructions although the file is not
// built for them as a whole; they are reached only through dispatchers that check kernelLevel
// first.
#define VELMORAND_VECTOR_TARGET __attribute__((target("avx2,fma,f16c")))

// Static local: the CPU query runs once, on the first call, and the answer is then reused.
bool cpuHasVectorHalf() {
    // F16C through the shared Float16 detection (clang has no builtin name for it).
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                  float16HardwareConversionAvailable();
    return supported;
}

// The AVX-512 level also requires the 8-lane features, since at that level floatToHalf, maxHalf,
// sumExpHalf, gelu, softmax and exp still run their 8-lane bodies.
bool cpuHasWideHalf() {
    static const bool supported = cpuHasVectorHalf() && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return supported;
}

// Picks the highest level the CPU passes; setHalfKernels uses it as the ceiling.
HalfKernels bestHalfKernels() {
    return cpuHasWideHalf() ? HalfKernels::avx512 : cpuHasVectorHalf() ? HalfKernels::avx2 : HalfKernels::portable;
}

// Process-wide level read by every dispatcher, set during static initialisation.
std::atomic<HalfKernels> chosenKernels{bestHalfKernels()};

// Relaxed load: the level guards no other data, so no ordering with other memory is needed.
HalfKernels kernelLevel() { return chosenKernels.load(std::memory_order_relaxed); }
bool vectorPath() { return kernelLevel() != HalfKernels::portable; }
bool widePath() { return kernelLevel() == HalfKernels::avx512; }

// memcpy reads the two bytes at any alignment without breaking aliasing rules, so half pointers
// need no 2-byte alignment.
uint16_t loadHalf(const uint16_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

// --- vector paths -----------------------------------------------------------

VELMORAND_VECTOR_TARGET inline __m256 loadHalf8(const uint16_t* p) {
    // Unaligned 16-byte load of eight halves, widened to eight floats by F16C.
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Adds the upper four lanes onto the lower four, then two horizontal adds fold four values into
// one; lane 0 is returned.
VELMORAND_VECTOR_TARGET inline float horizontalSum(__m256 v) {
    __m128 low = _mm256_castps256_ps128(v);
    __m128 high = _mm256_extractf128_ps(v, 1);
    low = _mm_add_ps(low, high);
    low = _mm_hadd_ps(low, low);
    low = _mm_hadd_ps(low, low);
    return _mm_cvtss_f32(low);
}

// e^x for eight floats (Cephes-style range reduction and polynomial; about
// one ulp over the range where e^x is a normal float, 0 far below it).
VELMORAND_VECTOR_TARGET inline __m256 exp8(__m256 x) {
    // Lanes below the lower clamp are remembered so they can be forced to 0 at the end; the
    // clamped value alone would give a small nonzero result.
    const __m256 tooSmall = _mm256_cmp_ps(x, _mm256_set1_ps(-87.3f), _CMP_LT_OQ);
    x = _mm256_min_ps(x, _mm256_set1_ps(88.37626f));
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.3f));
    // n is x scaled and rounded to the nearest integer; the result is built as 2^n times e^r for a
    // small remainder r.
    __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                               _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The remainder is taken in two fnmadd steps, one per part of a split constant, so less
    // rounding error enters r than a single multiply would leave.
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), x);
    // Polynomial in r by Horner's rule with FMA; the last step adds 1 + r, so y approximates e^r.
    __m256 y = _mm256_set1_ps(1.9875691500E-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894E-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459E-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201E-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // 2^n built directly by shifting n + 127 into the float exponent field. Example x = 0: n = 0,
    // r = 0, y = 1, and 127 << 23 is the bit pattern of 1.0f, so exp8 returns 1.
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    y = _mm256_mul_ps(y, _mm256_castsi256_ps(exponent));
    // andnot clears the lanes flagged tooSmall to +0.
    return _mm256_andnot_ps(tooSmall, y);
}

// Full groups of eight through exp8, the remaining 0 to 7 elements through std::exp, so the tail
// may differ from vector lanes in the last bits.
VELMORAND_VECTOR_TARGET void expVector(float* x, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(x + i, exp8(_mm256_loadu_ps(x + i)));
    for (; i < count; ++i) x[i] = std::exp(x[i]);
}

VELMORAND_VECTOR_TARGET void softmaxVector(float* x, size_t count) {
    // Subtracting the maximum makes every exponent argument at most 0 for finite input, so nothing
    // overflows and the largest element becomes 1, which keeps sum at least 1.
    float maximum = -INFINITY;
    for (size_t i = 0; i < count; ++i) maximum = std::max(maximum, x[i]);
    const __m256 shift = _mm256_set1_ps(maximum);
    __m256 sums = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        _mm256_storeu_ps(x + i, e);
        sums = _mm256_add_ps(sums, e);
    }
    // The vector lanes' partial sums are folded before the scalar tail adds onto them.
    float sum = horizontalSum(sums);
    for (; i < count; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    // One reciprocal is multiplied across the vector part while the scalar tail divides, so the
    // two parts can differ in the last bit.
    const __m256 scale = _mm256_set1_ps(1.0f / sum);
    i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), scale));
    for (; i < count; ++i) x[i] /= sum;
}

// GELU through erf(z) = 1 - t(a1 + t(a2 + t(a3 + t(a4 + t a5)))) e^(-z^2),
// t = 1 / (1 + p z), which is within 1.5e-7 of erf for z >= 0.
VELMORAND_VECTOR_TARGET void geluVector(float* x, size_t count) {
    // Clearing the sign bit gives |z|; the approximation holds for z >= 0 and erf is odd, so z's
    // sign is restored afterwards.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // z = x / sqrt(2), as in GELU(x) = 0.5 x (1 + erf(x / sqrt 2)).
        const __m256 z = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
        const __m256 a = _mm256_andnot_ps(signMask, z);
        const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
        __m256 poly = _mm256_set1_ps(1.061405429f);
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-1.453152027f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(1.421413741f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-0.284496736f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(0.254829592f));
        poly = _mm256_mul_ps(poly, t);
        // e^(-|z|^2) through exp8.
        const __m256 e = exp8(_mm256_mul_ps(_mm256_mul_ps(a, a), _mm256_set1_ps(-1.0f)));
        __m256 erfAbs = _mm256_fnmadd_ps(poly, e, _mm256_set1_ps(1.0f));
        // Ors z's sign bit onto erf(|z|), giving -erf(|z|) for negative z.
        const __m256 erfValue = _mm256_or_ps(erfAbs, _mm256_and_ps(z, signMask));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v),
                                              _mm256_add_ps(_mm256_set1_ps(1.0f), erfValue)));
    }
    // The 0 to 7 trailing elements use std::erf rather than the approximation.
    for (; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

VELMORAND_VECTOR_TARGET float dotHalfVector(const uint16_t* half, const float* x, size_t count) {
    // Four independent accumulators over 32-element steps, so consecutive FMAs do not wait on one
    // another's results.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        acc0 = _mm256_fmadd_ps(loadHalf8(half + i), _mm256_loadu_ps(x + i), acc0);
        acc1 = _mm256_fmadd_ps(loadHalf8(half + i + 8), _mm256_loadu_ps(x + i + 8), acc1);
        acc2 = _mm256_fmadd_ps(loadHalf8(half + i + 16), _mm256_loadu_ps(x + i + 16), acc2);
        acc3 = _mm256_fmadd_ps(loadHalf8(half + i + 24), _mm256_loadu_ps(x + i + 24), acc3);
    }
    // Then 8 at a time into one accumulator and a scalar tail of up to 7; the summation order
    // differs from the scalar path, so results can differ in the last bits.
    for (; i + 8 <= count; i += 8) acc0 = _mm256_fmadd_ps(loadHalf8(half + i), _mm256_loadu_ps(x + i), acc0);
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
    for (; i < count; ++i) sum += Float16::fromBits(loadHalf(half + i)).toFloat() * x[i];
    return sum;
}

// Sums of four rows' accumulators, in row order.
VELMORAND_VECTOR_TARGET inline __m128 horizontalSums4(__m256 a, __m256 b, __m256 c, __m256 d) {
    // The first hadds pair neighbouring lanes of a with b and of c with d; the second leaves, in
    // each 128-bit half, partial sums of a, b, c and d in that order, and adding the halves gives
    // the four totals.
    const __m256 sums = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
    return _mm_add_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
}

// How far ahead of the columns being summed the kernel asks for weights, in
// halves along each row of a group of four (continuing into the next group's
// rows): about 6 KiB in flight over the four. A core streams faster than its
// hardware prefetchers fetch, above all when rows are short (a few hundred
// halves) and each row is a new stream to them.
constexpr size_t kPrefetchHalves = 768;

// Where the four-row kernels prefetch: group `group` (of four rows), column
// `column`. It moves with the 32-column steps and skips each row's tail with
// them; past the last group there is nothing of ours ahead, and the current
// rows are touched instead.
struct PrefetchCursor {
    // Starts the cursor kPrefetchHalves ahead of group 0, column 0, counted along rows of cols
    // halves. Example cols = 300: group 2, column 168. With cols below 32 it starts past the last
    // group, as no 32-column step ever runs.
    PrefetchCursor(size_t rows, size_t cols)
        : groups(rows / 4),
          cols(cols),
          group(cols >= 32 ? kPrefetchHalves / cols : groups),
          column(cols >= 32 ? kPrefetchHalves % cols : 0) {}

    // Asks for the weights of one step ahead of `current` and moves on.
    void step(const uint16_t* weight, size_t rowStride, const uint16_t* current) {
        // Past the last group the current rows are touched, so nothing beyond the matrix's whole
        // groups is prefetched.
        const uint16_t* ahead = group < groups ? weight + group * 4 * rowStride + column : current;
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + rowStride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 2 * rowStride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * rowStride), _MM_HINT_T0);
        // Called once per 32-column step of a kernel, so the cursor keeps its distance ahead of
        // the columns being read.
        advance(32);
    }
    // Skips the columns the 32-column steps left at the end of a row.
    void finishRows() { advance(cols % 32); }

    // Each move is at most cols halves (32 per step when cols >= 32, cols % 32 at a row end), so
    // one wrap suffices. Over one group the moves add up to cols: for cols = 300, nine steps of 32
    // give 288 and finishRows adds 12, so the cursor advances exactly one group per group done.
    void advance(size_t halves) {
        column += halves;
        if (column >= cols) {
            column -= cols;
            ++group;
        }
    }

    // groups counts whole groups of four; the rows % 4 left over are never prefetch targets.
    size_t groups, cols, group, column;
};

// Four rows per pass: each 8-float slice of x is loaded once and used for
// four rows, eight accumulators hide the FMA latency, and the horizontal sums
// come once per four rows. Bound by memory, not by conversions, once the
// weights a few KiB ahead are prefetched.
VELMORAND_VECTOR_TARGET void matVecHalfVector(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride,
                                              const float* x, float* y) {
    // Rows go in groups of four; the rows % 4 left over go through dotHalfVector one by one below.
    PrefetchCursor prefetch(rows, cols);
    size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const uint16_t* w0 = weight + r * rowStride;
        const uint16_t* w1 = w0 + rowStride;
        const uint16_t* w2 = w1 + rowStride;
        const uint16_t* w3 = w2 + rowStride;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        size_t c = 0;
        for (; c + 32 <= cols; c += 32) {
            // One prefetch per row every 32 halves, which is 64 bytes of each row.
            prefetch.step(weight, rowStride, w0 + c);
            // Two passes of 16 columns; x0 and x1 are loaded once and used for all four rows.
            for (size_t h = c; h < c + 32; h += 16) {
                const __m256 x0 = _mm256_loadu_ps(x + h);
                const __m256 x1 = _mm256_loadu_ps(x + h + 8);
                a0 = _mm256_fmadd_ps(loadHalf8(w0 + h), x0, a0);
                a1 = _mm256_fmadd_ps(loadHalf8(w0 + h + 8), x1, a1);
                b0 = _mm256_fmadd_ps(loadHalf8(w1 + h), x0, b0);
                b1 = _mm256_fmadd_ps(loadHalf8(w1 + h + 8), x1, b1);
                c0 = _mm256_fmadd_ps(loadHalf8(w2 + h), x0, c0);
                c1 = _mm256_fmadd_ps(loadHalf8(w2 + h + 8), x1, c1);
                d0 = _mm256_fmadd_ps(loadHalf8(w3 + h), x0, d0);
                d1 = _mm256_fmadd_ps(loadHalf8(w3 + h + 8), x1, d1);
            }
        }
        // Columns left after the 32-column steps, 8 at a time into the first accumulator of each
        // row only.
        for (; c + 8 <= cols; c += 8) {
            const __m256 x0 = _mm256_loadu_ps(x + c);
            a0 = _mm256_fmadd_ps(loadHalf8(w0 + c), x0, a0);
            b0 = _mm256_fmadd_ps(loadHalf8(w1 + c), x0, b0);
            c0 = _mm256_fmadd_ps(loadHalf8(w2 + c), x0, c0);
            d0 = _mm256_fmadd_ps(loadHalf8(w3 + c), x0, d0);
        }
        // Runs once per group after its steps, so the cursor moves on to the next group at the
        // same offset.
        prefetch.finishRows();
        alignas(16) float sums[4];
        // The accumulator pairs are added and folded into four row sums before the scalar column
        // tail adds onto them.
        _mm_store_ps(sums, horizontalSums4(_mm256_add_ps(a0, a1), _mm256_add_ps(b0, b1), _mm256_add_ps(c0, c1),
                                           _mm256_add_ps(d0, d1)));
        // Up to 7 trailing columns converted one half at a time, so no row is read past cols.
        for (; c < cols; ++c) {
            sums[0] += Float16::fromBits(loadHalf(w0 + c)).toFloat() * x[c];
            sums[1] += Float16::fromBits(loadHalf(w1 + c)).toFloat() * x[c];
            sums[2] += Float16::fromBits(loadHalf(w2 + c)).toFloat() * x[c];
            sums[3] += Float16::fromBits(loadHalf(w3 + c)).toFloat() * x[c];
        }
        // memcpy writes the four y entries, so y needs no alignment.
        std::memcpy(y + r, sums, sizeof(sums));
    }
    // Rows left over when rows is not a multiple of 4.
    for (; r < rows; ++r) y[r] = dotHalfVector(weight + r * rowStride, x, cols);
}

// Columns 32 at a time held in registers across all rows; rows in pairs, so
// eight accumulators hide the FMA latency.
VELMORAND_VECTOR_TARGET void matTransVecHalfVector(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride,
                                                   const float* x, float* y) {
    // Computes y[c] = sum over r of x[r] * weight[r][c] and overwrites y rather than adding to it.
    // Example rows = 0: every accumulator stays 0 and y is filled with zeros, as the scalar path
    // also gives.
    size_t c = 0;
    for (; c + 32 <= cols; c += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        size_t r = 0;
        // Row r feeds the a accumulators and row r + 1 the b ones; they are added only at the
        // store, so the two FMA chains run independently.
        for (; r + 2 <= rows; r += 2) {
            const uint16_t* w0 = weight + r * rowStride + c;
            const uint16_t* w1 = w0 + rowStride;
            const __m256 s0 = _mm256_broadcast_ss(x + r), s1 = _mm256_broadcast_ss(x + r + 1);
            a0 = _mm256_fmadd_ps(loadHalf8(w0), s0, a0);
            a1 = _mm256_fmadd_ps(loadHalf8(w0 + 8), s0, a1);
            a2 = _mm256_fmadd_ps(loadHalf8(w0 + 16), s0, a2);
            a3 = _mm256_fmadd_ps(loadHalf8(w0 + 24), s0, a3);
            b0 = _mm256_fmadd_ps(loadHalf8(w1), s1, b0);
            b1 = _mm256_fmadd_ps(loadHalf8(w1 + 8), s1, b1);
            b2 = _mm256_fmadd_ps(loadHalf8(w1 + 16), s1, b2);
            b3 = _mm256_fmadd_ps(loadHalf8(w1 + 24), s1, b3);
        }
        // An odd last row goes into the a accumulators alone.
        if (r < rows) {
            const uint16_t* w0 = weight + r * rowStride + c;
            const __m256 s0 = _mm256_broadcast_ss(x + r);
            a0 = _mm256_fmadd_ps(loadHalf8(w0), s0, a0);
            a1 = _mm256_fmadd_ps(loadHalf8(w0 + 8), s0, a1);
            a2 = _mm256_fmadd_ps(loadHalf8(w0 + 16), s0, a2);
            a3 = _mm256_fmadd_ps(loadHalf8(w0 + 24), s0, a3);
        }
        _mm256_storeu_ps(y + c, _mm256_add_ps(a0, b0));
        _mm256_storeu_ps(y + c + 8, _mm256_add_ps(a1, b1));
        _mm256_storeu_ps(y + c + 16, _mm256_add_ps(a2, b2));
        _mm256_storeu_ps(y + c + 24, _mm256_add_ps(a3, b3));
    }
    // Columns left after the 32-column blocks, 8 at a time with one accumulator pair.
    for (; c + 8 <= cols; c += 8) {
        __m256 a0 = _mm256_setzero_ps(), b0 = a0;
        size_t r = 0;
        for (; r + 2 <= rows; r += 2) {
            a0 = _mm256_fmadd_ps(loadHalf8(weight + r * rowStride + c), _mm256_broadcast_ss(x + r), a0);
            b0 = _mm256_fmadd_ps(loadHalf8(weight + (r + 1) * rowStride + c), _mm256_broadcast_ss(x + r + 1), b0);
        }
        if (r < rows) a0 = _mm256_fmadd_ps(loadHalf8(weight + r * rowStride + c), _mm256_broadcast_ss(x + r), a0);
        _mm256_storeu_ps(y + c, _mm256_add_ps(a0, b0));
    }
    // The last 0 to 7 columns are summed over every row in scalar code, walking down each column
    // with stride rowStride.
    for (; c < cols; ++c) {
        float sum = 0;
        for (size_t r = 0; r < rows; ++r) sum += x[r] * Float16::fromBits(loadHalf(weight + r * rowStride + c)).toFloat();
        y[c] = sum;
    }
}

// y += a * v with unaligned loads and stores; the 0 to 7 trailing elements use the scalar
// conversion.
VELMORAND_VECTOR_TARGET void axpyHalfVector(float a, const uint16_t* v, float* y, size_t count) {
    const __m256 scale = _mm256_set1_ps(a);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(scale, loadHalf8(v + i), _mm256_loadu_ps(y + i)));
    }
    for (; i < count; ++i) y[i] += a * Float16::fromBits(loadHalf(v + i)).toFloat();
}

VELMORAND_VECTOR_TARGET void halfToFloatVector(const uint16_t* half, float* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, loadHalf8(half + i));
    for (; i < count; ++i) out[i] = Float16::fromBits(loadHalf(half + i)).toFloat();
}

VELMORAND_VECTOR_TARGET void floatToHalfVector(const float* in, uint16_t* half, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Rounds to nearest on conversion; the eight halves (16 bytes) go out through memcpy, so
        // half needs no 16-byte alignment.
        const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        std::memcpy(half + i, &packed, 16);
    }
    for (; i < count; ++i) {
        const uint16_t value = Float16(in[i]).bits();
        std::memcpy(half + i, &value, 2);
    }
}


// One pass: per lane the best value and the first index holding it; a
// greater value replaces (NaN never compares greater, so it is skipped).
VELMORAND_VECTOR_TARGET HalfMaximum maxHalfVector(const uint16_t* half, size_t count) {
    // best starts at -infinity, so a lane records an index only after a value above -infinity.
    __m256 best = _mm256_set1_ps(-INFINITY);
    __m256i bestIndex = _mm256_setzero_si256();
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(8);
    size_t i = 0;
    // Lane indexes are int32; stopping the vector loop by INT32_MAX keeps them from wrapping, and
    // anything beyond goes through the scalar tail.
    for (; i + 8 <= count && i + 8 <= size_t(INT32_MAX); i += 8) {
        const __m256 x = loadHalf8(half + i);
        const __m256 greater = _mm256_cmp_ps(x, best, _CMP_GT_OQ);
        best = _mm256_blendv_ps(best, x, greater);
        // blendv_epi8 selects by the top bit of each byte; a float compare mask has all 32 bits
        // set or clear, so the whole index follows the compare.
        bestIndex = _mm256_blendv_epi8(bestIndex, index, _mm256_castps_si256(greater));
        index = _mm256_add_epi32(index, step);
    }
    alignas(32) float values[8];
    alignas(32) int32_t indexes[8];
    _mm256_store_ps(values, best);
    _mm256_store_si256(reinterpret_cast<__m256i*>(indexes), bestIndex);
    HalfMaximum result{-INFINITY, 0};
    // A larger value wins, and an equal one wins only with a smaller index, so the first index
    // holding the maximum is kept; lanes still at -infinity never recorded a hit and are not
    // compared by index. Example halves 1, 3, 3, 0, ...: lane 1 holds 3 at 1, lane 2 holds 3 at 2,
    // and index 1 wins.
    for (int lane = 0; lane < 8; ++lane) {
        const size_t at = size_t(indexes[lane]);
        if (values[lane] > result.value || (values[lane] == result.value && result.value > -INFINITY && at < result.index)) {
            result = {values[lane], at};
        }
    }
    // The tail replaces only on a strictly greater value, so a tie keeps the earlier index. Empty
    // or all-NaN input gives {-infinity, 0}.
    for (; i < count; ++i) {
        const float x = Float16::fromBits(loadHalf(half + i)).toFloat();
        if (x > result.value) result = {x, i};
    }
    return result;
}

// Sums e^(h - shift) over all halves; exp8 results are widened to double and added in two
// four-lane accumulators, so long sums lose less to rounding than float accumulation would.
VELMORAND_VECTOR_TARGET double sumExpHalfVector(const uint16_t* half, size_t count, float shift) {
    const __m256 offset = _mm256_set1_ps(shift);
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(loadHalf8(half + i), offset));
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(low, high));
    double sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    // The tail works in double through std::exp; values below exp8's lower clamp become 0 in
    // vector lanes but stay small and positive here.
    for (; i < count; ++i) sum += std::exp(double(Float16::fromBits(loadHalf(half + i)).toFloat() - shift));
    return sum;
}


// --- 16-lane paths (AVX-512) ------------------------------------------------
// The same loops as the 8-lane paths, twice as wide; a row's tail is read
// with a masked load, so no element is read past the end of a row.

#define VELMORAND_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))

// g++ 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its flow analysis reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Unaligned 32-byte load of sixteen halves, widened to sixteen floats.
VELMORAND_WIDE_TARGET inline __m512 loadHalf16(const uint16_t* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The first `count` (< 16) halves at p, the other lanes 0.
VELMORAND_WIDE_TARGET inline __m512 loadHalfTail(const uint16_t* p, size_t count) {
    // Only the low count lanes are read from memory; a count of 16 also works, since 1u << 16 fits
    // in unsigned and gives the full mask.
    return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(__mmask16((1u << count) - 1), p));
}

VELMORAND_WIDE_TARGET float dotHalfWide(const uint16_t* half, const float* x, size_t count) {
    // Two 16-lane accumulators over 32-element steps, then 16 at a time, then at most one masked
    // tail; the lanes are reduced once at the end.
    __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0;
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        acc0 = _mm512_fmadd_ps(loadHalf16(half + i), _mm512_loadu_ps(x + i), acc0);
        acc1 = _mm512_fmadd_ps(loadHalf16(half + i + 16), _mm512_loadu_ps(x + i + 16), acc1);
    }
    for (; i + 16 <= count; i += 16) acc0 = _mm512_fmadd_ps(loadHalf16(half + i), _mm512_loadu_ps(x + i), acc0);
    if (i < count) {
        const __mmask16 mask = __mmask16((1u << (count - i)) - 1);
        // The x tail is masked as well, so masked-off lanes add 0 times 0.
        acc1 = _mm512_fmadd_ps(loadHalfTail(half + i, count - i), _mm512_maskz_loadu_ps(mask, x + i), acc1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
}

// Four rows per pass, 32 columns per step (two 16-lane slices per row), with
// the same prefetch distance as the 8-lane kernel.
VELMORAND_WIDE_TARGET void matVecHalfWide(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride,
                                          const float* x, float* y) {
    // Same cursor as the 8-lane kernel; the 32-column steps here match its step size.
    PrefetchCursor prefetch(rows, cols);
    size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const uint16_t* w0 = weight + r * rowStride;
        const uint16_t* w1 = w0 + rowStride;
        const uint16_t* w2 = w1 + rowStride;
        const uint16_t* w3 = w2 + rowStride;
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
        size_t c = 0;
        for (; c + 32 <= cols; c += 32) {
            prefetch.step(weight, rowStride, w0 + c);
            const __m512 x0 = _mm512_loadu_ps(x + c);
            const __m512 x1 = _mm512_loadu_ps(x + c + 16);
            a0 = _mm512_fmadd_ps(loadHalf16(w0 + c), x0, a0);
            a1 = _mm512_fmadd_ps(loadHalf16(w0 + c + 16), x1, a1);
            b0 = _mm512_fmadd_ps(loadHalf16(w1 + c), x0, b0);
            b1 = _mm512_fmadd_ps(loadHalf16(w1 + c + 16), x1, b1);
            c0 = _mm512_fmadd_ps(loadHalf16(w2 + c), x0, c0);
            c1 = _mm512_fmadd_ps(loadHalf16(w2 + c + 16), x1, c1);
            d0 = _mm512_fmadd_ps(loadHalf16(w3 + c), x0, d0);
            d1 = _mm512_fmadd_ps(loadHalf16(w3 + c + 16), x1, d1);
        }
        // Trailing columns 16 at a time through masked loads, the last chunk with fewer lanes, so
        // there is no scalar tail.
        for (; c < cols; c += 16) {
            const size_t count = std::min<size_t>(16, cols - c);
            const __m512 x0 = _mm512_maskz_loadu_ps(__mmask16((1u << count) - 1), x + c);
            a0 = _mm512_fmadd_ps(loadHalfTail(w0 + c, count), x0, a0);
            b0 = _mm512_fmadd_ps(loadHalfTail(w1 + c, count), x0, b0);
            c0 = _mm512_fmadd_ps(loadHalfTail(w2 + c, count), x0, c0);
            d0 = _mm512_fmadd_ps(loadHalfTail(w3 + c, count), x0, d0);
        }
        prefetch.finishRows();
        // Each row's accumulator pair is reduced to one float here.
        y[r] = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
        y[r + 1] = _mm512_reduce_add_ps(_mm512_add_ps(b0, b1));
        y[r + 2] = _mm512_reduce_add_ps(_mm512_add_ps(c0, c1));
        y[r + 3] = _mm512_reduce_add_ps(_mm512_add_ps(d0, d1));
    }
    // Rows left when rows is not a multiple of 4.
    for (; r < rows; ++r) y[r] = dotHalfWide(weight + r * rowStride, x, cols);
}

// Columns 64 at a time held in registers across all rows, rows in pairs; the
// last columns through masked loads and stores.
VELMORAND_WIDE_TARGET void matTransVecHalfWide(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride,
                                               const float* x, float* y) {
    size_t c = 0;
    // Same transposed product as the 8-lane body, y overwritten, with 64 columns in four 16-lane
    // registers per pass over the rows.
    for (; c + 64 <= cols; c += 64) {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        size_t r = 0;
        for (; r + 2 <= rows; r += 2) {
            const uint16_t* w0 = weight + r * rowStride + c;
            const uint16_t* w1 = w0 + rowStride;
            const __m512 s0 = _mm512_set1_ps(x[r]), s1 = _mm512_set1_ps(x[r + 1]);
            a0 = _mm512_fmadd_ps(loadHalf16(w0), s0, a0);
            a1 = _mm512_fmadd_ps(loadHalf16(w0 + 16), s0, a1);
            a2 = _mm512_fmadd_ps(loadHalf16(w0 + 32), s0, a2);
            a3 = _mm512_fmadd_ps(loadHalf16(w0 + 48), s0, a3);
            b0 = _mm512_fmadd_ps(loadHalf16(w1), s1, b0);
            b1 = _mm512_fmadd_ps(loadHalf16(w1 + 16), s1, b1);
            b2 = _mm512_fmadd_ps(loadHalf16(w1 + 32), s1, b2);
            b3 = _mm512_fmadd_ps(loadHalf16(w1 + 48), s1, b3);
        }
        if (r < rows) {
            const uint16_t* w0 = weight + r * rowStride + c;
            const __m512 s0 = _mm512_set1_ps(x[r]);
            a0 = _mm512_fmadd_ps(loadHalf16(w0), s0, a0);
            a1 = _mm512_fmadd_ps(loadHalf16(w0 + 16), s0, a1);
            a2 = _mm512_fmadd_ps(loadHalf16(w0 + 32), s0, a2);
            a3 = _mm512_fmadd_ps(loadHalf16(w0 + 48), s0, a3);
        }
        _mm512_storeu_ps(y + c, _mm512_add_ps(a0, b0));
        _mm512_storeu_ps(y + c + 16, _mm512_add_ps(a1, b1));
        _mm512_storeu_ps(y + c + 32, _mm512_add_ps(a2, b2));
        _mm512_storeu_ps(y + c + 48, _mm512_add_ps(a3, b3));
    }
    // Remaining columns in chunks of up to 16; the store is masked, so y is written only within
    // cols.
    for (; c < cols; c += 16) {
        const size_t count = std::min<size_t>(16, cols - c);
        __m512 a0 = _mm512_setzero_ps(), b0 = a0;
        size_t r = 0;
        for (; r + 2 <= rows; r += 2) {
            a0 = _mm512_fmadd_ps(loadHalfTail(weight + r * rowStride + c, count), _mm512_set1_ps(x[r]), a0);
            b0 = _mm512_fmadd_ps(loadHalfTail(weight + (r + 1) * rowStride + c, count), _mm512_set1_ps(x[r + 1]), b0);
        }
        if (r < rows) a0 = _mm512_fmadd_ps(loadHalfTail(weight + r * rowStride + c, count), _mm512_set1_ps(x[r]), a0);
        _mm512_mask_storeu_ps(y + c, __mmask16((1u << count) - 1), _mm512_add_ps(a0, b0));
    }
}

// Every chunk, full or not, goes through masked load and store; count 0 runs no iteration.
VELMORAND_WIDE_TARGET void axpyHalfWide(float a, const uint16_t* v, float* y, size_t count) {
    const __m512 scale = _mm512_set1_ps(a);
    for (size_t i = 0; i < count; i += 16) {
        const size_t n = std::min<size_t>(16, count - i);
        const __mmask16 mask = __mmask16((1u << n) - 1);
        _mm512_mask_storeu_ps(y + i, mask, _mm512_fmadd_ps(scale, loadHalfTail(v + i, n), _mm512_maskz_loadu_ps(mask, y + i)));
    }
}

// Full chunks unmasked, the last partial one through a masked load and store.
VELMORAND_WIDE_TARGET void halfToFloatWide(const uint16_t* half, float* out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(out + i, loadHalf16(half + i));
    if (i < count) _mm512_mask_storeu_ps(out + i, __mmask16((1u << (count - i)) - 1), loadHalfTail(half + i, count - i));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// True at either vector level.
bool usingVectorHalf() { return vectorPath(); }
// true asks for the highest level; setHalfKernels lowers it to what the CPU has.
void setVectorHalfEnabled(bool enabled) { setHalfKernels(enabled ? HalfKernels::avx512 : HalfKernels::portable); }

HalfKernels halfKernels() { return kernelLevel(); }

// Takes the lower of wanted and the CPU's best in the enum's order, so a level the CPU lacks is
// never stored; returns the level actually set.
HalfKernels setHalfKernels(HalfKernels wanted) {
    const HalfKernels chosen = std::min(wanted, bestHalfKernels());
    chosenKernels.store(chosen);
    return chosen;
}

void matmul(const float* a, const float* b, float* c, size_t m, size_t n, size_t k, bool transposeB, float alpha,
            float beta, size_t lda, size_t ldb, size_t ldc) {
    // Nothing to write when C has no rows or columns; with k == 0 the call still runs, and BLAS
    // then only scales C by beta.
    if (m == 0 || n == 0) return;
    ThreadPool::shared();  // sets OpenBLAS's thread cap before its first product
    // Row-major single-precision GEMM, c = alpha * a * op(b) + beta * c, op(b) being b transposed
    // when transposeB; dimensions and strides are narrowed to int for the CBLAS interface.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, int(m), int(n), int(k), alpha, a,
                int(lda), b, int(ldb), beta, c, int(ldc));
}

// weight holds out rows of in floats, hence transposeB. With bias, each output row first gets a
// copy of bias and beta = 1 adds the product on top; without it beta = 0 overwrites y. Example
// rows = 2, out = 3: both rows of y start as bias before x times weight transposed is added.
void linear(const float* x, size_t rows, size_t in, const float* weight, const float* bias, size_t out, float* y) {
    if (bias) {
        for (size_t r = 0; r < rows; ++r) std::memcpy(y + r * out, bias, out * sizeof(float));
    }
    matmul(x, weight, y, rows, out, in, true, 1.0f, bias ? 1.0f : 0.0f, in, in, out);
}

void layerNorm(const float* x, size_t rows, size_t width, const float* gamma, const float* beta, float* y) {
    for (size_t r = 0; r < rows; ++r) {
        const float* row = x + r * width;
        float* outRow = y + r * width;
        // Mean and variance in double over two passes, so rows with a large common offset lose
        // less precision.
        double mean = 0;
        for (size_t i = 0; i < width; ++i) mean += row[i];
        mean /= double(width);
        double variance = 0;
        for (size_t i = 0; i < width; ++i) variance += (row[i] - mean) * (row[i] - mean);
        variance /= double(width);
        // 1e-5 inside the root keeps the scale finite for a constant row. Example row 1, 3: mean
        // 2, variance 1, scale about 0.999995, outputs about beta[0] - gamma[0] and gamma[1] +
        // beta[1].
        const float scale = float(1.0 / std::sqrt(variance + 1e-5));
        const float center = float(mean);
        for (size_t i = 0; i < width; ++i) outRow[i] = (row[i] - center) * scale * gamma[i] + beta[i];
    }
}

void gelu(float* x, size_t count) {
    // Both vector levels use the 8-lane body; there is no 16-lane GELU.
    if (vectorPath()) return geluVector(x, count);
    for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

void softmax(float* x, size_t count) {
    // Empty input returns before the maximum search.
    if (count == 0) return;
    if (vectorPath()) return softmaxVector(x, count);
    // Same shift by the maximum as the vector path, so the exponent arguments stay at most 0.
    float maximum = -INFINITY;
    for (size_t i = 0; i < count; ++i) maximum = std::max(maximum, x[i]);
    float sum = 0;
    for (size_t i = 0; i < count; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    for (size_t i = 0; i < count; ++i) x[i] /= sum;
}

void exp(float* x, size_t count) {
    if (vectorPath()) return expVector(x, count);
    for (size_t i = 0; i < count; ++i) x[i] = std::exp(x[i]);
}

float dotHalf(const uint16_t* half, const float* x, size_t count) {
    // Each half-precision dispatcher tries the widest level first.
    if (widePath()) return dotHalfWide(half, x, count);
    if (vectorPath()) return dotHalfVector(half, x, count);
    float sum = 0;
    for (size_t i = 0; i < count; ++i) sum += Float16::fromBits(loadHalf(half + i)).toFloat() * x[i];
    return sum;
}

void matVecHalf(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride, const float* x, float* y) {
    if (widePath()) return matVecHalfWide(weight, rows, cols, rowStride, x, y);
    if (vectorPath()) return matVecHalfVector(weight, rows, cols, rowStride, x, y);
    // Portable level: dotHalf per row, which at this level runs its scalar loop.
    for (size_t r = 0; r < rows; ++r) y[r] = dotHalf(weight + r * rowStride, x, cols);
}

void matTransVecHalf(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride, const float* x, float* y) {
    if (widePath()) return matTransVecHalfWide(weight, rows, cols, rowStride, x, y);
    if (vectorPath()) return matTransVecHalfVector(weight, rows, cols, rowStride, x, y);
    // Zero y, then add x[r] times each row: the same product as the vector kernels, summed row by
    // row.
    std::fill_n(y, cols, 0.0f);
    for (size_t r = 0; r < rows; ++r) axpyHalf(x[r], weight + r * rowStride, y, cols);
}

void axpyHalf(float a, const uint16_t* v, float* y, size_t count) {
    if (widePath()) return axpyHalfWide(a, v, y, count);
    if (vectorPath()) return axpyHalfVector(a, v, y, count);
    for (size_t i = 0; i < count; ++i) y[i] += a * Float16::fromBits(loadHalf(v + i)).toFloat();
}

void halfToFloat(const uint16_t* half, float* out, size_t count) {
    if (widePath()) return halfToFloatWide(half, out, count);
    if (vectorPath()) return halfToFloatVector(half, out, count);
    for (size_t i = 0; i < count; ++i) out[i] = Float16::fromBits(loadHalf(half + i)).toFloat();
}

void floatToHalf(const float* in, uint16_t* half, size_t count) {
    // No 16-lane body: both vector levels use the 8-lane conversion.
    if (vectorPath()) return floatToHalfVector(in, half, count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = Float16(in[i]).bits();
        std::memcpy(half + i, &value, 2);
    }
}

HalfMaximum maxHalf(const uint16_t* half, size_t count) {
    // The scalar path also keeps the first index of the maximum, as strict > never replaces on a
    // tie.
    if (vectorPath()) return maxHalfVector(half, count);
    HalfMaximum result{-INFINITY, 0};
    for (size_t i = 0; i < count; ++i) {
        const float x = Float16::fromBits(loadHalf(half + i)).toFloat();
        if (x > result.value) result = {x, i};
    }
    return result;
}

double sumExpHalf(const uint16_t* half, size_t count, float shift) {
    if (vectorPath()) return sumExpHalfVector(half, count, shift);
    double sum = 0;
    // Each term is computed in double, as in the vector tail.
    for (size_t i = 0; i < count; ++i) sum += std::exp(double(Float16::fromBits(loadHalf(half + i)).toFloat() - shift));
    return sum;
}

}  // namespace platform::kernels
