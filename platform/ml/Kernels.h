#pragma once

// The numeric building blocks of the runtime's networks. Matrices are
// row-major; a linear layer's weight W is [out x in] as checkpoints store it,
// so y = x W^T + b. Half-precision weights are raw IEEE binary16 bits and may
// sit unaligned in a memory-mapped file.
//
// The half-precision kernels use AVX-512, or F16C and FMA, when the CPU has
// them and a portable scalar path otherwise; all are tested against each
// other.
//
// Preconditions, which the kernels do not check (they sit in the decoder's
// per-token loop): every pointer holds at least the elements its comment
// names; float arrays need only float alignment and half arrays none. An
// output never overlaps an input unless its comment says "in place" or
// allows it. Every kernel may run on several threads at once when their
// outputs are disjoint; setHalfKernels() switches the path for the whole
// process, atomically, and is meant for tests and benchmarks.

#include <cstddef>
#include <cstdint>

namespace platform::kernels {

// y[rows x out] = x[rows x in] * W[out x in]^T (+ bias[out] when not null),
// through OpenBLAS sgemm. y overlaps none of x, W and bias (the bias is
// copied into y before the product reads x); every extent fits an int.
void linear(const float* x, size_t rows, size_t in, const float* weight, const float* bias, size_t out, float* y);

// Plain sgemm pass-through: C[m x n] = alpha * A[m x k] * op(B) + beta * C.
// `transposeB` selects B as [n x k] (true) or [k x n] (false). C overlaps
// neither A nor B; the extents and leading dimensions fit an int. Nothing
// is read or written when m or n is 0.
void matmul(const float* a, const float* b, float* c, size_t m, size_t n, size_t k, bool transposeB, float alpha,
            float beta, size_t lda, size_t ldb, size_t ldc);

// Layer normalisation of each row of x (epsilon 1e-5), scaled and shifted.
// x and y are [rows x width], gamma and beta [width]; y may be x itself (each
// row is read whole before it is written) but must not overlap it otherwise.
void layerNorm(const float* x, size_t rows, size_t width, const float* gamma, const float* beta, float* y);

// x = x * Phi(x) with the exact (erf) form, in place.
void gelu(float* x, size_t count);

// Softmax of one row in place.
void softmax(float* x, size_t count);

// e^x of each element in place.
void exp(float* x, size_t count);

// Dot product of `count` halves with floats.
float dotHalf(const uint16_t* half, const float* x, size_t count);

// y[r] = sum_c W[r * rowStride + c] * x[c] for r in [0, rows), W in halves.
// W holds (rows - 1) * rowStride + cols halves, x cols floats, y rows floats;
// y overlaps neither (later rows read x after earlier ones were written).
void matVecHalf(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride, const float* x, float* y);

// y[c] = sum_r x[r] * W[r * rowStride + c] for c in [0, cols), W in halves:
// the product with the transposed matrix, reading W row by row. W holds
// (rows - 1) * rowStride + cols halves, x rows floats, y cols floats; y is
// cleared first, so it overlaps neither.
void matTransVecHalf(const uint16_t* weight, size_t rows, size_t cols, size_t rowStride, const float* x, float* y);

// y[i] += a * v[i] over `count` halves; y and v do not overlap.
void axpyHalf(float a, const uint16_t* v, float* y, size_t count);

// Bulk conversions of `count` elements (round to nearest even towards
// halves); the output does not overlap the input.
void halfToFloat(const uint16_t* half, float* out, size_t count);
void floatToHalf(const float* in, uint16_t* half, size_t count);

// The largest of `count` halves and the first index holding it; NaNs are
// skipped, and with no value above -infinity the answer is (-infinity, 0).
struct HalfMaximum {
    float value;
    size_t index;
};
HalfMaximum maxHalf(const uint16_t* half, size_t count);

// The sum of e^(h - shift) over `count` halves, accumulated in doubles
// (terms far below e^-87 count as 0). `shift` is finite.
double sumExpHalf(const uint16_t* half, size_t count, float shift);

// The half-precision kernels in use, chosen once at run time from what the
// CPU offers: 16-lane AVX-512 loops, 8-lane AVX2/F16C/FMA loops, or the
// portable scalar code. All agree within rounding of the float sums.
enum class HalfKernels { portable, avx2, avx512 };
HalfKernels halfKernels();
// Asks for a set of kernels (for tests and benchmarks; process-wide) and
// returns the one granted: the asked one, or the best the CPU has below it.
HalfKernels setHalfKernels(HalfKernels wanted);

// Whether a vector path is in use; false forces the portable path, true
// the best the CPU has.
bool usingVectorHalf();
void setVectorHalfEnabled(bool enabled);

}  // namespace platform::kernels
