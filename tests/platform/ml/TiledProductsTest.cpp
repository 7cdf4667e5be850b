#include "platform/ml/TiledProducts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/Float16.h"
#include "platform/ml/ThreadPool.h"

namespace platform::kernels {
namespace {

// A weight tensor of `rows` x `cols` random values stored as the file would:
// fp16 or fp32, starting `misalignment` bytes past an aligned address.
struct StoredWeight {
    StoredWeight(WeightType type, size_t rows, size_t cols, size_t misalignment, std::mt19937& engine) : values(rows * cols) {
        std::normal_distribution<float> normal(0.0f, 0.5f);
        const size_t width = type == WeightType::float16 ? 2 : 4;
        bytes.resize(values.size() * width + misalignment);
        for (size_t i = 0; i < values.size(); ++i) {
            if (type == WeightType::float16) {
                const Float16 half(normal(engine));
                values[i] = half.toFloat();
                const uint16_t bits = half.bits();
                std::memcpy(bytes.data() + misalignment + 2 * i, &bits, 2);
            } else {
                values[i] = normal(engine);
                std::memcpy(bytes.data() + misalignment + 4 * i, &values[i], 4);
            }
        }
        tensor.type = type;
        tensor.shape = {int64_t(rows), int64_t(cols)};
        tensor.data = bytes.data() + misalignment;
        tensor.byteCount = values.size() * width;
    }

    std::vector<float> values;  // as the product should see them
    std::vector<std::byte> bytes;
    WeightTensor tensor;
};

// Products spread over tiles against double precision, for shapes that cut
// into one tile, into column blocks narrower than the output (long input
// rows), and into ragged edges; with the weight split over tensors of both
// precisions, unaligned, and with and without bias and accumulation.
TEST(TiledProductsTest, LinearMatchesDoublePrecision) {
    std::mt19937 engine(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    struct Case {
        size_t rows, in;
        std::vector<size_t> partRows;
        bool withBias, accumulate;
    };
    const std::vector<Case> cases = {
        {1, 1, {1}, false, false},
        {3, 7, {5}, true, false},
        {37, 96, {40, 40, 40}, true, false},     // stacked like queries, keys and values
        {1500, 64, {96}, true, true},            // many row blocks
        {61, 1600, {150}, false, true},          // few columns fit a block: many column blocks
        {300, 384, {1000, 13}, true, false},     // a ragged last column block
    };
    ProductScratch scratch;
    for (const Case& c : cases) {
        std::vector<StoredWeight> parts;
        size_t out = 0;
        for (size_t i = 0; i < c.partRows.size(); ++i) {
            const auto type = i % 2 ? WeightType::float32 : WeightType::float16;
            parts.emplace_back(type, c.partRows[i], c.in, 1 + i, engine);
            out += c.partRows[i];
        }
        std::vector<float> x(c.rows * c.in), bias(out), y(c.rows * out);
        for (auto& v : x) v = normal(engine);
        for (auto& v : bias) v = normal(engine);
        for (auto& v : y) v = normal(engine);
        const std::vector<float> before = y;
        const WeightTensor* tensors[3] = {};
        for (size_t i = 0; i < parts.size(); ++i) tensors[i] = &parts[i].tensor;
        const float* b = c.withBias ? bias.data() : nullptr;
        switch (parts.size()) {
            case 1: tiledLinear(x.data(), c.rows, c.in, {tensors[0]}, b, y.data(), c.accumulate, scratch); break;
            case 2: tiledLinear(x.data(), c.rows, c.in, {tensors[0], tensors[1]}, b, y.data(), c.accumulate, scratch); break;
            default: tiledLinear(x.data(), c.rows, c.in, {tensors[0], tensors[1], tensors[2]}, b, y.data(), c.accumulate, scratch);
        }
        double worst = 0;
        for (size_t r = 0; r < c.rows; ++r) {
            size_t column = 0;
            for (const StoredWeight& part : parts) {
                for (size_t o = 0; o < part.values.size() / c.in; ++o, ++column) {
                    double expected = (c.accumulate ? before[r * out + column] : 0.0) + (c.withBias ? bias[column] : 0.0);
                    for (size_t i = 0; i < c.in; ++i) expected += double(x[r * c.in + i]) * part.values[o * c.in + i];
                    worst = std::max(worst, std::abs(expected - y[r * out + column]));
                }
            }
        }
        EXPECT_LT(worst, 2e-6 * std::sqrt(double(c.in)) * 8) << c.rows << " x " << c.in << " -> " << out;
    }
}

// Each thread taking part in a loop has its own index, and a thread outside
// the pool has 0, so per-index scratch is never shared by two running chunks.
TEST(ThreadPoolTest, ThreadsOfALoopHaveDistinctIndices) {
    ThreadPool pool(4);
    std::mutex mutex;
    std::map<std::thread::id, std::set<size_t>> indices;
    for (int round = 0; round < 200; ++round) {
        pool.parallelFor(64, 1, [&](size_t, size_t) {
            std::lock_guard lock(mutex);
            indices[std::this_thread::get_id()].insert(pool.threadIndex());
        });
    }
    std::set<size_t> seen;
    for (const auto& [thread, its] : indices) {
        ASSERT_EQ(its.size(), 1u);
        EXPECT_LT(*its.begin(), pool.concurrency());
        EXPECT_TRUE(seen.insert(*its.begin()).second) << "index " << *its.begin() << " used by two threads";
    }
    EXPECT_EQ(indices.at(std::this_thread::get_id()), std::set<size_t>{0});
    EXPECT_EQ(ThreadPool::shared().threadIndex(), 0u);
}

}  // namespace
}  // namespace platform::kernels
