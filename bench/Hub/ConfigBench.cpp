// Reading tokenizer.json files into a Config: the Whisper tokenizer (2.4 MB,
// a 50k-entry vocabulary and 50k merges) is on the path of every model load;
// the largest tokenizer of the tests is read beside it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "Hub/Config.h"
#include "Hub/ConfigCoding.h"
#include "Hub/JsonReader.h"

namespace {

const std::filesystem::path kWhisperTokenizer =
    std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "Hub/whisper-multilingual/tokenizer.json";

// Parsing alone, from bytes already in memory.
void BM_ParseWhisperTokenizer(benchmark::State& state) {
    const std::string bytes = hub::JsonReader::readFileBytes(kWhisperTokenizer);
    for (auto _ : state) {
        hub::Config config = hub::JsonReader::read(bytes);
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseWhisperTokenizer)->Unit(benchmark::kMillisecond);

// Baseline: nlohmann-json's parser, then its tree converted into a Config.
void BM_NlohmannParseAndConvertWhisperTokenizer(benchmark::State& state) {
    const std::string bytes = hub::JsonReader::readFileBytes(kWhisperTokenizer);
    for (auto _ : state) {
        hub::Config config = nlohmann::json::parse(bytes).get<hub::Config>();
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannParseAndConvertWhisperTokenizer)->Unit(benchmark::kMillisecond);

// What a tokenizer load pays: read the file, parse it, release the tree.
void BM_ReadWhisperTokenizerFile(benchmark::State& state) {
    for (auto _ : state) {
        hub::Config config = hub::JsonReader::readFile(kWhisperTokenizer);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ReadWhisperTokenizerFile)->Unit(benchmark::kMillisecond);

// The largest tokenizer file of the tests (3.6 MB: a 32,000-entry
// vocabulary and 61,249 merges as pairs, 216,000 values in all).
void BM_ReadLargestTokenizerFile(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers/llama/tokenizer.json";
    for (auto _ : state) {
        hub::Config config = hub::JsonReader::readFile(file);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ReadLargestTokenizerFile)->Unit(benchmark::kMillisecond);

// The first load in a fresh process, which also pays for faulting in the
// tree's memory: run with --benchmark_filter=FirstLoad (once per process).
void BM_FirstLoadInProcess(benchmark::State& state) {
    for (auto _ : state) {
        hub::Config config = hub::JsonReader::readFile(kWhisperTokenizer);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_FirstLoadInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lookups of every vocabulary entry, as a tokenizer building its maps does.
void BM_VocabularyLookup(benchmark::State& state) {
    const hub::Config tokenizer = hub::JsonReader::readFile(kWhisperTokenizer);
    const hub::Config vocab = tokenizer["model"]["vocab"];
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& [key, value] : *vocab.dictionary()) sum += vocab[key].integer(0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vocab.dictionary()->size()));
}
BENCHMARK(BM_VocabularyLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
