#include "platform/ml/TiledProducts.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "platform/ml/Kernels.h"
#include "platform/ml/ThreadPool.h"

namespace platform::kernels {

namespace {

size_t ceilDivide(size_t a, size_t b) { return (a + b - 1) / b; }
size_t roundUp(size_t a, size_t b) { return ceilDivide(a, b) * b; }

// Columns of a tile come in multiples of this (whole vectors of sgemm's
// kernel), except at the right edge.
constexpr size_t kColumnStep = 16;

// How a product of rows x out is cut: columnBlocks blocks of blockColumns
// output columns (the last may be narrower), each cut again into rowBlocks.
struct Tiling {
    size_t rowBlocks, columnBlocks, blockColumns;
    size_t tiles() const { return rowBlocks * columnBlocks; }
};

Tiling tile(size_t rows, size_t in, size_t out, size_t threads) {
    if (in > ProductScratch::kFloatsPerThread) throw std::length_error("tiledLinear: input rows too long for a tile");
    // The widest column block whose weight rows fit a thread's block: the
    // fewer column blocks, the fewer times sgemm packs the same input rows.
    size_t widest = ProductScratch::kFloatsPerThread / in;
    if (widest >= kColumnStep) widest = widest / kColumnStep * kColumnStep;
    Tiling tiling{1, ceilDivide(out, widest), 0};
    tiling.blockColumns = std::min(widest, roundUp(ceilDivide(out, tiling.columnBlocks), kColumnStep));
    tiling.columnBlocks = ceilDivide(out, tiling.blockColumns);
    if (threads > 1) {
        // About two tiles per thread, so the others make up for a thread that
        // falls behind or loses its core for a while, and a whole number of
        // tiles per thread, so no thread is left with a last one alone.
        const size_t wanted = ceilDivide(2 * threads, tiling.columnBlocks);
        const size_t step = threads / std::gcd(tiling.columnBlocks, threads);
        tiling.rowBlocks = std::min(roundUp(wanted, step), rows);
    }
    tiling.rowBlocks = std::max<size_t>(tiling.rowBlocks, 1);
    return tiling;
}

// Rows [first, end) of the weight formed by stacking `parts`, widened into
// `out` (rows of `in`).
void widenRows(std::initializer_list<const WeightTensor*> parts, size_t in, size_t first, size_t end, float* out) {
    const size_t from = first * in, to = end * in;
    size_t offset = 0;
    for (const WeightTensor* part : parts) {
        const size_t count = part->elementCount();
        const size_t begin = std::max(from, offset), stop = std::min(to, offset + count);
        if (begin < stop) widenRange(*part, begin - offset, stop - offset, out + (begin - from));
        offset += count;
    }
}

}  // namespace

ProductScratch::ProductScratch() : blocks_(ThreadPool::shared().concurrency() * kFloatsPerThread) {}

float* ProductScratch::mine() { return blocks_.data() + ThreadPool::shared().threadIndex() * kFloatsPerThread; }

void widenRange(const WeightTensor& tensor, size_t from, size_t to, float* out) {
    if (tensor.type == WeightType::float16) {
        halfToFloat(reinterpret_cast<const uint16_t*>(tensor.data) + from, out, to - from);
    } else {
        std::memcpy(out, tensor.data + from * sizeof(float), (to - from) * sizeof(float));
    }
}

void tiledLinear(const float* x, size_t rows, size_t in, std::initializer_list<const WeightTensor*> weight,
                 const float* bias, float* y, bool accumulate, ProductScratch& scratch) {
    size_t out = 0;
    for (const WeightTensor* part : weight) out += part->elementCount();
    out = in ? out / in : 0;
    if (rows == 0 || out == 0) return;
    ThreadPool& pool = ThreadPool::shared();
    const Tiling tiling = tile(rows, in, out, pool.concurrency());
    pool.parallelFor(tiling.tiles(), 1, [&](size_t begin, size_t end) {
        float* wide = scratch.mine();
        for (size_t index = begin; index < end; ++index) {
            const size_t column = index / tiling.rowBlocks, row = index % tiling.rowBlocks;
            const size_t c0 = column * tiling.blockColumns, c1 = std::min(out, c0 + tiling.blockColumns);
            const size_t r0 = rows * row / tiling.rowBlocks, r1 = rows * (row + 1) / tiling.rowBlocks;
            widenRows(weight, in, c0, c1, wide);
            float* tileOut = y + r0 * out + c0;
            if (bias) {
                for (size_t r = r0; r < r1; ++r) {
                    float* line = tileOut + (r - r0) * out;
                    if (accumulate) {
                        for (size_t c = c0; c < c1; ++c) line[c - c0] += bias[c];
                    } else {
                        std::memcpy(line, bias + c0, (c1 - c0) * sizeof(float));
                    }
                }
            }
            matmul(x + r0 * in, wide, tileOut, r1 - r0, c1 - c0, in, true, 1.0f, accumulate || bias ? 1.0f : 0.0f, in, in,
                   out);
        }
    });
}

}  // namespace platform::kernels
