#pragma once

// Matrix products of a whole window (the encoder's, the decoder's
// cross-attention keys and values), spread over the shared ThreadPool.
//
// The output is cut into tiles, and each tile is one single-threaded sgemm
// run by whichever thread claims it, so the pool is the only set of threads
// doing the work (OpenBLAS keeps to one thread; see ThreadPool::shared()).
// A weight matrix stays as the weight file stores it, fp16 or fp32, in
// place: each tile widens just the weight rows it needs into its thread's
// block of a ProductScratch, where the product reads them back from the
// core's own cache. No copy of a whole matrix is ever made.
//
// Threads: a ProductScratch serves one loop at a time (one network's
// prediction); the functions may run on several threads at once with
// different scratch.

#include <cstddef>
#include <initializer_list>

#include "platform/ml/ScratchArray.h"
#include "platform/ml/WeightFile.h"

namespace platform::kernels {

// One block of floats per thread of the shared pool.
class ProductScratch {
public:
    // Floats per thread that tiledLinear and a caller's own per-thread use
    // (at most this many) may take.
    static constexpr size_t kFloatsPerThread = size_t(384) * 1024;

    ProductScratch();
    // This thread's block of kFloatsPerThread floats (see ThreadPool::threadIndex()).
    float* mine();
    // Hands the pages back to the system until the next use.
    void release() { blocks_.release(); }

private:
    ScratchArray<float> blocks_;
};

// y[rows x out] = x[rows x in] W^T + bias (or y += x W^T + bias when
// `accumulate`), where W [out x in] is the given tensors' rows one after the
// other, each [rows_i x in] in fp16 or fp32 as stored; bias [out] may be
// null. x is row-major with rows of `in`; y has rows of `out`; y overlaps
// neither x, W nor bias.
void tiledLinear(const float* x, size_t rows, size_t in, std::initializer_list<const WeightTensor*> weight,
                 const float* bias, float* y, bool accumulate, ProductScratch& scratch);

// Elements [from, to) of a tensor as floats, whatever its stored precision
// and alignment.
void widenRange(const WeightTensor& tensor, size_t from, size_t to, float* out);

}  // namespace platform::kernels
