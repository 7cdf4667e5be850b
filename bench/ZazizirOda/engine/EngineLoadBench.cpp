// Loading a generated variant folder through the engine: the first load
// after the folder was written ("cold") beside later loads ("warm"), with the
// process's resident memory after loading as a counter.
//
//   zaziziroda_engine_bench --benchmark_filter=Load
//
// The folders are written once per size into a temporary folder, with the
// fixture tokenizer beside the models, so no network is needed.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace {

namespace fs = std::filesystem;
using namespace zaziziroda;

const char* const kSizes[] = {"tiny", "base"};

class Folders {
public:
    ~Folders() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    const fs::path& folder(const std::string& size) {
        auto found = folders_.find(size);
        if (found != folders_.end()) return found->second;
        const fs::path folder = root_ / size;
        platform::whisper::GeneratorOptions options;
        options.size = *platform::whisper::modelSizeNamed(size);
        platform::whisper::writeWhisperModel(folder, options);
        const fs::path tokenizer = fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / "whisper-multilingual";
        for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) fs::copy_file(tokenizer / name, folder / name);
        return folders_.emplace(size, folder).first->second;
    }

private:
    fs::path root_ = fs::temp_directory_path() / ("velmorand-engine-bench-" + std::to_string(std::random_device{}()));
    std::map<std::string, fs::path> folders_;
};

Folders& folders() {
    static Folders instance;
    return instance;
}

void loadOnce(benchmark::State& state, const std::string& size) {
    ZazizirOdaConfig config;
    config.modelFolder = folders().folder(size).string();
    config.load = false;
    for (auto _ : state) {
        ZazizirOda engine(config);
        engine.loadModels();
        state.PauseTiming();
        state.counters["resident_MiB"] = static_cast<double>(Logging::getMemoryUsage());
        state.counters["modelLoading_s"] = engine.currentTimings().modelLoading;
        state.ResumeTiming();
    }
}

// The folder is written before the first measured iteration; the first
// benchmark of a size is its cold load.
void BM_LoadCold(benchmark::State& state) {
    const std::string size = kSizes[state.range(0)];
    folders().folder(size);  // outside the measured loop
    loadOnce(state, size);
    state.SetLabel(size);
}

void BM_LoadWarm(benchmark::State& state) {
    const std::string size = kSizes[state.range(0)];
    loadOnce(state, size);
    state.SetLabel(size);
}

BENCHMARK(BM_LoadCold)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadWarm)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
