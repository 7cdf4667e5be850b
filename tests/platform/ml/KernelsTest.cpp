#include "platform/ml/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <random>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ml/ThreadPool.h"
#include "platform/base/Float16.h"

namespace platform::kernels {
namespace {

// Runs a check with each set of half-precision kernels the CPU has: the
// AVX-512 and the AVX2 paths where present, and the portable one.
template <class Check>
void onEveryPath(Check&& check) {
    const HalfKernels best = setHalfKernels(HalfKernels::avx512);
    for (HalfKernels wanted : {HalfKernels::avx512, HalfKernels::avx2, HalfKernels::portable}) {
        if (wanted > best) continue;
        SCOPED_TRACE(wanted == HalfKernels::avx512 ? "AVX-512 path" : wanted == HalfKernels::avx2 ? "AVX2 path" : "portable path");
        ASSERT_EQ(setHalfKernels(wanted), wanted);
        check();
    }
    setHalfKernels(best);
}

std::vector<uint16_t> randomHalves(size_t count, std::mt19937& engine) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<uint16_t> halves(count);
    for (auto& h : halves) h = Float16(normal(engine)).bits();
    return halves;
}

TEST(KernelsTest, HalfMatrixVectorProductsMatchDoublePrecision) {
    std::mt19937 engine(7);
    // Odd sizes exercise every tail of the vector loops (rows in fours,
    // columns in 64s, 32s, 16s and 8s); the row stride exceeds the width, and the
    // matrix starts one half off alignment.
    for (size_t rows : {1u, 2u, 5u, 7u, 37u, 130u}) {
        for (size_t cols : {1u, 7u, 8u, 17u, 33u, 64u, 100u}) {
            const size_t stride = cols + 3;
            auto storage = randomHalves(rows * stride + 1, engine);
            const uint16_t* matrix = storage.data() + 1;
            std::normal_distribution<float> normal(0.0f, 1.0f);
            std::vector<float> x(cols), z(rows);
            for (auto& v : x) v = normal(engine);
            for (auto& v : z) v = normal(engine);
            std::vector<double> expected(rows, 0.0), expectedTransposed(cols, 0.0);
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < cols; ++c) {
                    const double w = Float16::fromBits(matrix[r * stride + c]).toFloat();
                    expected[r] += w * x[c];
                    expectedTransposed[c] += w * z[r];
                }
            }
            onEveryPath([&] {
                std::vector<float> y(rows), yt(cols, NAN);
                matVecHalf(matrix, rows, cols, stride, x.data(), y.data());
                for (size_t r = 0; r < rows; ++r) EXPECT_NEAR(y[r], expected[r], 1e-5 * std::sqrt(double(cols)) * 4) << rows << "x" << cols;
                EXPECT_NEAR(dotHalf(matrix, x.data(), cols), expected[0], 1e-4);
                matTransVecHalf(matrix, rows, cols, stride, z.data(), yt.data());
                for (size_t c = 0; c < cols; ++c) {
                    EXPECT_NEAR(yt[c], expectedTransposed[c], 1e-5 * std::sqrt(double(rows)) * 4) << rows << "x" << cols << " transposed";
                }
            });
        }
    }
}

TEST(KernelsTest, HalfAxpyAndConversionsAgreeWithTheScalarDefinition) {
    std::mt19937 engine(3);
    const auto halves = randomHalves(43, engine);
    onEveryPath([&] {
        std::vector<float> y(43, 1.0f), floats(43);
        axpyHalf(0.5f, halves.data(), y.data(), 43);
        halfToFloat(halves.data(), floats.data(), 43);
        std::vector<uint16_t> back(43);
        floatToHalf(floats.data(), back.data(), 43);
        for (size_t i = 0; i < 43; ++i) {
            EXPECT_EQ(floats[i], Float16::fromBits(halves[i]).toFloat());
            EXPECT_FLOAT_EQ(y[i], 1.0f + 0.5f * floats[i]);
            EXPECT_EQ(back[i], halves[i]);
        }
    });
}

TEST(KernelsTest, HalfMaximumAndExpSumOverLogits) {
    std::mt19937 engine(5);
    auto halves = randomHalves(1003, engine);
    halves[17] = Float16(-INFINITY).bits();
    halves[400] = Float16(6.5f).bits();
    halves[999] = Float16(6.5f).bits();  // a tie: the first index wins
    halves[500] = 0x7E00;                // NaN is passed over
    double expected = 0;
    for (size_t i = 0; i < halves.size(); ++i) {
        if (i != 500) expected += std::exp(double(Float16::fromBits(halves[i]).toFloat()) - 6.5);
    }
    halves[500] = Float16(-INFINITY).bits();
    onEveryPath([&] {
        auto withNaN = halves;
        withNaN[500] = 0x7E00;
        const HalfMaximum best = maxHalf(withNaN.data(), withNaN.size());
        EXPECT_EQ(best.value, 6.5f);
        EXPECT_EQ(best.index, 400u);
        EXPECT_NEAR(sumExpHalf(halves.data(), halves.size(), 6.5f), expected, expected * 1e-6);
        const std::vector<uint16_t> suppressed(21, Float16(-INFINITY).bits());
        EXPECT_EQ(maxHalf(suppressed.data(), suppressed.size()).value, -INFINITY);
        EXPECT_EQ(sumExpHalf(suppressed.data(), suppressed.size(), 0.0f), 0.0);
    });
}

TEST(KernelsTest, ActivationsMatchTheirDefinitions) {
    std::vector<float> values;
    for (float x = -12.0f; x <= 12.0f; x += 0.37f) values.push_back(x);
    onEveryPath([&] {
        auto gelus = values;
        gelu(gelus.data(), gelus.size());
        auto exps = values;
        exp(exps.data(), exps.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const double x = values[i];
            EXPECT_NEAR(gelus[i], 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))), 2e-6 * std::max(1.0, std::abs(x)));
            EXPECT_NEAR(exps[i], std::exp(x), 4e-7 * std::exp(x));
        }
        std::vector<float> row = {1.0f, 2.0f, 3.0f, -INFINITY, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 9.0f};
        softmax(row.data(), row.size());
        double sum = 0, denominator = 0;
        for (float v : {1.0, 2.0, 3.0, 0.5, 1.0, 2.0, 3.0, 4.0, 9.0}) denominator += std::exp(v - 9.0);
        for (float v : row) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_EQ(row[3], 0.0f);
        EXPECT_NEAR(row[9], 1.0 / denominator, 1e-6);
    });
}

TEST(KernelsTest, LinearAddsBiasToTheProduct) {
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};        // [2 x 3]
    const std::vector<float> w = {1, 0, 0, 0, 1, 1};        // [2 x 3]
    const std::vector<float> b = {10, 20};
    std::vector<float> y(4);
    linear(x.data(), 2, 3, w.data(), b.data(), 2, y.data());
    EXPECT_EQ(y, (std::vector<float>{11, 25, 14, 31}));
}

TEST(ThreadPoolTest, CoversEveryIndexOnceAndNestsSafely) {
    ThreadPool pool(4);
    for (size_t count : {1u, 3u, 100u, 10007u}) {
        std::vector<std::atomic<int>> hits(count);
        pool.parallelFor(count, 2, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                hits[i]++;
                // A nested loop runs on the calling thread instead of deadlocking.
                pool.parallelFor(2, 1, [](size_t, size_t) {});
            }
        });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    }
}

// Short loops back to back with changing chunk counts: a worker still
// leaving one loop must never claim a chunk of the next, which would run it
// twice and leave the caller waiting for a count that went below zero.
TEST(ThreadPoolTest, BackToBackLoopsRunEachChunkOnce) {
    // More threads than cores, so workers are preempted at every point.
    ThreadPool pool(2 * std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::atomic<int>> hits(64);
    for (int round = 0; round < 50000; ++round) {
        const size_t count = round % 2 ? 64 : 24;
        for (size_t i = 0; i < count; ++i) hits[i] = 0;
        pool.parallelFor(count, 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) hits[i]++;
        });
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round << " index " << i;
    }
}

// Loops far apart, so the workers have gone to sleep before each one: the
// loop must wake them (the caller alone would still finish it, so only the
// threads taking part show a lost wake-up).
TEST(ThreadPoolTest, WakesSleepingWorkersForALoop) {
    ThreadPool pool(4);
    for (int round = 0; round < 5; ++round) {
        // Long enough for every worker to stop watching for work and sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::mutex mutex;
        std::condition_variable arrived;
        std::set<std::thread::id> threads;
        std::vector<std::atomic<int>> hits(64);
        pool.parallelFor(hits.size(), 1, [&](size_t begin, size_t end) {
            {
                // Every chunk waits for a second thread, so the loop ends
                // only once a sleeping worker has been woken and has joined;
                // the bound only keeps a pool that never wakes one from
                // hanging the test.
                std::unique_lock lock(mutex);
                threads.insert(std::this_thread::get_id());
                arrived.notify_all();
                arrived.wait_for(lock, std::chrono::seconds(30), [&] { return threads.size() > 1; });
            }
            for (size_t i = begin; i < end; ++i) hits[i]++;
        });
        for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round << " index " << i;
        EXPECT_GT(threads.size(), 1u) << "round " << round << ": no sleeping worker joined the loop";
    }
}

}  // namespace
}  // namespace platform::kernels
