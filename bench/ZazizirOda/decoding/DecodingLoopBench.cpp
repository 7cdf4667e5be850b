// The decoding loop's own cost per token beside the decoder model's step,
// measured in the same run on a generated tiny model (random weights), and
// the loop's heap allocations per token. A configured filter suppresses the
// end of text, so every window decodes its full token budget.
//
// Counters:
//   model_us_per_token   the decoder prediction (TextDecoder::predictLogits)
//   loop_us_per_token    everything else of a step: filters, sampler, cache
//                        copy, masks, timing (and the report in callback mode)
//   loop_share_pct       loop_us_per_token / model_us_per_token * 100
//   allocs_per_token     heap allocations per token, whole step
//   model_allocs_per_token  heap allocations of the bare predictions alone

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "TestTokenizer.h"
#include "ZazizirOda/audio/AudioEncoder.h"
#include "ZazizirOda/audio/FeatureExtractor.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/decoding/LogitsFilters.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TokenSamplers.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

// The replacement pair below is matched (malloc/free); g++ cannot see that
// through the replaced global operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zaziziroda {
namespace {

constexpr std::int64_t kLanguages = 3;
constexpr std::int64_t kTokensPerWindow = 100;

struct TinySetup {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmorand-decoding-bench-" + std::to_string(::getpid()));
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::shared_ptr<velmorand_test::TestTokenizer> tokenizer =
        std::make_shared<velmorand_test::TestTokenizer>(51865, kLanguages);
    platform::MLMultiArray embeddings{std::vector<std::int64_t>{1}, platform::MLMultiArrayDataType::float16};

    TinySetup() {
        platform::whisper::GeneratorOptions options;
        options.size = platform::whisper::ModelSize::tiny;
        options.languageCount = kLanguages;
        platform::whisper::writeWhisperModel(folder, options);
        const auto units = platform::MLComputeUnits::cpuOnly;
        FeatureExtractor extractor;
        AudioEncoder encoder;
        extractor.loadModel(folder / "MelSpectrogram.mlmodelc", units, false);
        encoder.loadModel(folder / "AudioEncoder.mlmodelc", units, false);
        decoder->loadModel(folder / "TextDecoder.mlmodelc", units, false);
        auto prefill = std::make_shared<TextDecoderContextPrefill>();
        prefill->loadModel(folder / "TextDecoderContextPrefill.mlmodelc", units, false);
        decoder->setPrefillData(prefill);
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(true);
        // The end of text never wins, so every window runs its full budget.
        decoder->setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{
            std::make_shared<SuppressTokensFilter>(std::vector<std::int64_t>{tokenizer->specialTokens().endToken})});
        platform::MLMultiArray audio({480000}, platform::MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < audio.count(); ++i) audio.data<float>()[i] = 0.2f * std::sin(0.05f * float(i));
        embeddings = *encoder.encodeFeatures(*extractor.logMelSpectrogram(audio));
    }
    ~TinySetup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TinySetup& tiny() {
    static TinySetup setup;
    return setup;
}

void runWindows(benchmark::State& state, bool withCallback) {
    TinySetup& setup = tiny();
    const DecodingOptions options({.language = "en", .sampleLength = kTokensPerWindow + 3,
                                   .firstTokenLogProbThreshold = std::nullopt});
    const SpecialTokens& special = setup.tokenizer->specialTokens();
    auto inputs = setup.decoder->prefillDecoderInputs(setup.decoder->prepareDecoderInputs({special.startOfTranscriptToken}),
                                                      options);
    const std::int64_t prefilled = inputs->cacheLength().atLinear<std::int32_t>(0);
    const TranscriptionCallback callback = withCallback ? TranscriptionCallback([](const TranscriptionProgress&) {
        return std::optional<bool>();
    })
                                                        : TranscriptionCallback();
    double model = 0, loop = 0, tokens = 0;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        inputs->reset(prefilled, options.sampleLength);
        GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, options);
        const std::uint64_t before = allocations.load();
        const DecodingResult result = setup.decoder->decodeText(setup.embeddings, inputs, sampler, options, callback);
        allocated += allocations.load() - before;
        model += result.timings->decodingPredictions;
        loop += result.timings->decodingLoop - result.timings->decodingPredictions;
        tokens += result.timings->totalDecodingLoops;
        benchmark::DoNotOptimize(result);
    }
    TextDecoder::waitForProgressReports();

    // The bare predictions of the same positions, for their own allocations.
    inputs->reset(prefilled, options.sampleLength);
    const auto& concrete = dynamic_cast<const DecodingInputs&>(*inputs);
    const std::uint64_t before = allocations.load();
    for (std::int64_t p = prefilled; p < prefilled + 20; ++p) {
        concrete.cacheLength().atLinear<std::int32_t>(0) = std::int32_t(p);
        benchmark::DoNotOptimize(setup.decoder->predictLogits(TextDecoderMLMultiArrayInputType{
            concrete.inputIds(), concrete.cacheLength(), concrete.keyCache(), concrete.valueCache(),
            concrete.kvCacheUpdateMask(), setup.embeddings, concrete.decoderKeyPaddingMask()}));
    }
    const double modelAllocations = double(allocations.load() - before) / 20.0;

    state.counters["model_us_per_token"] = model / tokens * 1e6;
    state.counters["loop_us_per_token"] = loop / tokens * 1e6;
    state.counters["loop_share_pct"] = loop / model * 100.0;
    state.counters["allocs_per_token"] = double(allocated) / tokens;
    state.counters["model_allocs_per_token"] = modelAllocations;
    state.counters["tokens_per_s"] = benchmark::Counter(tokens, benchmark::Counter::kIsRate);
}

void BM_DecodingLoopTiny(benchmark::State& state) { runWindows(state, false); }
void BM_DecodingLoopTinyWithProgressCallback(benchmark::State& state) { runWindows(state, true); }

// The per-step work on the logits alone: the timestamp filter (with its
// log-softmax over the vocabulary) and the greedy sampler.
void BM_TimestampFilterAndGreedySampler(benchmark::State& state) {
    const velmorand_test::TestTokenizer tokenizer(51865, kLanguages);
    const SpecialTokens& special = tokenizer.specialTokens();
    platform::MLMultiArray logits({1, 1, 51865}, platform::MLMultiArrayDataType::float16);
    std::vector<platform::Float16> pristine(51865);
    for (std::size_t i = 0; i < pristine.size(); ++i) pristine[i] = platform::Float16(std::sin(float(i)) * 4.0f);
    const TimestampRulesFilter filter(special, 4, std::nullopt, true);
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, DecodingOptions());
    const std::vector<std::int64_t> tokens{special.startOfTranscriptToken, special.englishToken,
                                           special.transcribeToken, special.timeTokenBegin, 400, 401};
    for (auto _ : state) {
        std::copy(pristine.begin(), pristine.end(), logits.data<platform::Float16>());
        filter.filterLogits(logits, tokens);
        benchmark::DoNotOptimize(sampler.sample(logits));
    }
}

BENCHMARK(BM_DecodingLoopTiny)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodingLoopTinyWithProgressCallback)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TimestampFilterAndGreedySampler)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zaziziroda

BENCHMARK_MAIN();
