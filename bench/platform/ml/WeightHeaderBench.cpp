// Reading the header of a weight file with many tensors: the time must grow
// linearly with the tensor count (a model split into many small tensors, or
// a hostile header, must not stall loading).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/WeightFile.h"

namespace {

// A weight file of `count` one-element F32 tensors.
std::vector<std::byte> manyTensors(int64_t count) {
    std::string header = "{";
    for (int64_t i = 0; i < count; ++i) {
        if (i) header += ',';
        header += "\"layers." + std::to_string(i) + ".weight\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[" +
                  std::to_string(4 * i) + "," + std::to_string(4 * i + 4) + "]}";
    }
    header += '}';
    std::vector<std::byte> bytes(8 + header.size() + 4 * static_cast<size_t>(count));
    uint64_t length = header.size();
    for (int i = 0; i < 8; ++i) bytes[size_t(i)] = std::byte((length >> (8 * i)) & 0xFF);
    for (size_t i = 0; i < header.size(); ++i) bytes[8 + i] = std::byte(header[i]);
    return bytes;
}

void BM_WeightHeader(benchmark::State& state) {
    const auto bytes = manyTensors(state.range(0));
    for (auto _ : state) {
        auto file = platform::WeightFile::parse(bytes, "bench");
        benchmark::DoNotOptimize(file->tensors().size());
    }
    state.SetComplexityN(state.range(0));
    state.counters["tensors/s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeightHeader)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
