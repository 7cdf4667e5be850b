// Decoding and encoding the stored history at growing sizes: the time per
// record must stay flat (no quadratic work) up to 10 MB and beyond.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/core/TranscriptionRecord.h"

namespace {

// Builds `count` records newest first, each a second older than the one before, all with the same
// 100-character text, so only the record count changes the work.
std::vector<app::TranscriptionRecord> makeHistory(std::int64_t count) {
    std::vector<app::TranscriptionRecord> history;
    auto now = std::chrono::system_clock::now();
    std::string text(100, 'w');
    for (std::int64_t i = 0; i < count; ++i) {
        char id[37];
        // The index, zero-padded to twelve digits, makes every id distinct and 36 characters long
        // (37 with the terminator); record 5 ends in "000000000005".
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(i));
        history.push_back({id, text, now - std::chrono::seconds(i)});
    }
    return history;
}

void BM_DecodeHistory(benchmark::State& state) {
    // Encoded once, outside the loop, so only decoding is timed.
    std::string json = app::encodeHistory(makeHistory(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(app::decodeHistory(json));
    state.SetBytesProcessed(static_cast<std::int64_t>(json.size()) * state.iterations());
    state.SetItemsProcessed(state.range(0) * state.iterations());
    state.counters["MB"] = static_cast<double>(json.size()) / 1e6;
}
// Multiplier 4 from 4096 to 262144 runs 4096, 16384, 65536 and 262144 records.
BENCHMARK(BM_DecodeHistory)->RangeMultiplier(4)->Range(4096, 262144)->Unit(benchmark::kMillisecond);

void BM_EncodeHistory(benchmark::State& state) {
    auto history = makeHistory(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(app::encodeHistory(history));
    state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_EncodeHistory)->RangeMultiplier(4)->Range(4096, 262144)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
