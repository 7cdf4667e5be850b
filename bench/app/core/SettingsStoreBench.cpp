// Loading and saving a settings file with many keys: the time per key must
// stay flat as the file grows (no quadratic work), and 200,000 keys (a
// 2.3 MB file) must load well under a second, since the store loads at
// start on the interface thread.
//
// Two shapes: the keys at the top level, and the same keys as one entry's
// object (an entry of unknown shape, kept and written back untouched).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/JsonSettingsStore.h"
#include "platform/base/Logger.h"

namespace {

namespace fs = std::filesystem;

// {"k0":0,"k1":1,...}: short keys and values, about 11.5 bytes a key.
std::string manyKeys(std::int64_t count) {
    std::string text = "{";
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        text.append(i ? ",\"k" : "\"k").append(number).append("\":").append(number);
    }
    return text + "}";
}

class SettingsFile {
public:
    explicit SettingsFile(const std::string& text)
        : folder_(fs::temp_directory_path() / ("velmorand-settings-bench-" + std::to_string(::getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        std::ofstream(path(), std::ios::binary) << text;
    }
    ~SettingsFile() { fs::remove_all(folder_); }
    fs::path path() const { return folder_ / "settings.json"; }

private:
    fs::path folder_;
};

void reportSize(benchmark::State& state, const std::string& text) {
    state.SetItemsProcessed(state.range(0) * state.iterations());
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_LoadTopLevelKeys(benchmark::State& state) {
    const std::string text = manyKeys(state.range(0));
    const SettingsFile file(text);
    std::string last = "k";
    last += std::to_string(state.range(0) - 1);
    for (auto _ : state) {
        app::JsonSettingsStore store(file.path());
        if (!store.value(last)) state.SkipWithError("the last key did not load");
    }
    reportSize(state, text);
}
BENCHMARK(BM_LoadTopLevelKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LoadKeysOfOneEntry(benchmark::State& state) {
    const std::string text = "{\"VelmorandModelName\":\"base\",\"nested\":" + manyKeys(state.range(0)) + "}";
    const SettingsFile file(text);
    for (auto _ : state) {
        app::JsonSettingsStore store(file.path());
        if (!store.value("VelmorandModelName")) state.SkipWithError("the file did not load");
    }
    reportSize(state, text);
}
BENCHMARK(BM_LoadKeysOfOneEntry)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// One change and the write it causes (flush skips the write delay).
void BM_SaveTopLevelKeys(benchmark::State& state) {
    const std::string text = manyKeys(state.range(0));
    const SettingsFile file(text);
    app::JsonSettingsStore store(file.path());
    std::int64_t change = 0;
    for (auto _ : state) {
        store.setValue("changed", ++change);
        store.flush();
    }
    reportSize(state, text);
}
BENCHMARK(BM_SaveTopLevelKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::setLogCallback([](const platform::LogRecord&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
