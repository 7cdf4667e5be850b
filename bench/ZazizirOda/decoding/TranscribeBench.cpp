// Real-time factor of whole transcriptions with generated tiny and base
// models, beside what the model runs alone cost for the same work, measured
// in the same run: the ratio is the pipeline's own overhead (pad or trim,
// filters, sampler, cache copies, segments, timings) on top of the networks.
//
// The audio is the long speech of the test data: the fixture with pauses,
// repeated to a little over two 30 s windows. Every window decodes a fixed
// budget of tokens (random weights seldom end a text on their own; the
// budget caps them) at temperature 0 without fallback, so both sides do the
// same number of steps.
//
//   zaziziroda_transcribe_bench [--budget N]   prints one table.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZazizirOda/audio/AudioEncoder.h"
#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/FeatureExtractor.h"
#include "ZazizirOda/core/DecodingInputs.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TranscribeTask.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"
#include "tests/ZazizirOda/decoding/support/TestTokenizer.h"

namespace {

using namespace zaziziroda;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> longSpeech() {
    const auto path = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio" / "speech-with-pauses-16k.wav";
    const auto piece = AudioProcessor::loadAudioAsFloatArray(path.string(), AudioInputConfig::SumChannels{});
    std::vector<float> audio;
    while (audio.size() < 66 * 16000) {
        audio.insert(audio.end(), piece.begin(), piece.end());
        audio.insert(audio.end(), 2 * 16000, 0.0f);  // a 2 s pause between repeats
    }
    return audio;
}

struct Stages {
    std::shared_ptr<FeatureExtractor> features = std::make_shared<FeatureExtractor>();
    std::shared_ptr<AudioEncoder> encoder = std::make_shared<AudioEncoder>();
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::shared_ptr<WhisperTokenizer> tokenizer = std::make_shared<velmorand_test::TestTokenizer>();
};

Stages loadStages(const std::filesystem::path& folder) {
    Stages stages;
    const auto cpu = platform::MLComputeUnits::cpuOnly;
    stages.features->loadModel(folder / "MelSpectrogram.mlmodelc", cpu, false);
    stages.encoder->loadModel(folder / "AudioEncoder.mlmodelc", cpu, false);
    stages.decoder->loadModel(folder / "TextDecoder.mlmodelc", cpu, false);
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->loadModel(folder / "TextDecoderContextPrefill.mlmodelc", cpu, false);
    stages.decoder->setPrefillData(prefill);
    stages.decoder->setTokenizer(stages.tokenizer);
    stages.decoder->setIsModelMultilingual(true);
    return stages;
}

struct Figures {
    double audioSeconds = 0;
    double pipelineSeconds = 0;
    double windows = 0;
    double steps = 0;
    double networkWindowSeconds = 0;  // log-mel + encoder of one window, alone
    double networkStepSeconds = 0;    // one decoder run, alone
};

// The same model runs without the pipeline: a window's log-mel and encoder,
// and decoder steps over one encoder output.
void measureNetworks(Stages& stages, const std::vector<float>& audio, Figures& figures) {
    const auto window = AudioProcessor::padOrTrimWindow(audio, 0, 480000);
    std::optional<AudioEncoderOutputType> encoded;
    figures.networkWindowSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        encoded = stages.encoder->encodeFeatures(*stages.features->logMelSpectrogram(*window));
        figures.networkWindowSeconds = std::min(figures.networkWindowSeconds, secondsSince(start));
    }

    auto inputs = std::dynamic_pointer_cast<DecodingInputs>(
        stages.decoder->prepareDecoderInputs({stages.tokenizer->specialTokens().startOfTranscriptToken}));
    // Steps at the positions a window visits; the first also builds the
    // cross-attention keys of the encoder output, as in a window.
    constexpr int kSteps = 48;
    figures.networkStepSeconds = 1e9;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const auto start = Clock::now();
        for (int step = 0; step < kSteps; ++step) {
            inputs->inputIds().setNumberAt(0, double(stages.tokenizer->specialTokens().startOfTranscriptToken));
            inputs->cacheLength().setNumberAt(0, double(step));
            stages.decoder->predictLogits(TextDecoderMLMultiArrayInputType{
                inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(), inputs->valueCache(),
                inputs->kvCacheUpdateMask(), *encoded, inputs->decoderKeyPaddingMask()});
        }
        figures.networkStepSeconds = std::min(figures.networkStepSeconds, secondsSince(start) / kSteps);
        encoded = encoded->copy();  // a new encoder output, as the next window brings
    }
}

Figures run(platform::whisper::ModelSize size, const std::vector<float>& audio, std::int64_t budget) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmorand-transcribe-bench-" + std::to_string(int(size)) + "-" + std::to_string(::getpid()));
    platform::whisper::GeneratorOptions options;
    options.size = size;
    platform::whisper::writeWhisperModel(folder, options);
    Stages stages = loadStages(folder);

    DecodingOptions decoding;
    decoding.language = "en";
    decoding.sampleLength = budget;
    decoding.temperatureFallbackCount = 0;
    Figures figures;
    figures.audioSeconds = double(audio.size()) / 16000.0;
    figures.pipelineSeconds = 1e9;
    TranscriptionTimings timings;
    for (int repeat = 0; repeat < 2; ++repeat) {  // the machine may be shared: keep the better run
        auto task = std::make_shared<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr, stages.encoder,
                                                     stages.features, std::make_shared<SegmentSeeker>(),
                                                     stages.decoder, stages.tokenizer);
        const auto start = Clock::now();
        task->run(audio, decoding);
        figures.pipelineSeconds = std::min(figures.pipelineSeconds, secondsSince(start));
        timings = task->timings();
    }
    figures.windows = timings.totalEncodingRuns;
    figures.steps = timings.totalDecodingLoops;
    measureNetworks(stages, audio, figures);
    std::filesystem::remove_all(folder);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t budget = 48;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--budget") == 0) budget = std::atoll(argv[i + 1]);
    }
    const auto audio = longSpeech();
    std::printf("Transcribing %.1f s of speech, %lld tokens per window at most, temperature 0, no fallback\n",
                double(audio.size()) / 16000.0, static_cast<long long>(budget));
    std::printf("%-5s %9s %8s %7s %7s %13s %12s %9s\n", "model", "pipeline", "RTF", "windows", "steps",
                "networks (s)", "networks RTF", "overhead");
    for (auto size : {platform::whisper::ModelSize::tiny, platform::whisper::ModelSize::base}) {
        const Figures f = run(size, audio, budget);
        const double networks = f.windows * f.networkWindowSeconds + f.steps * f.networkStepSeconds;
        std::printf("%-5s %8.2fs %8.3f %7.0f %7.0f %12.2fs %12.3f %8.2fx\n",
                    size == platform::whisper::ModelSize::tiny ? "tiny" : "base", f.pipelineSeconds,
                    f.pipelineSeconds / f.audioSeconds, f.windows, f.steps, networks, networks / f.audioSeconds,
                    f.pipelineSeconds / networks);
    }
    return 0;
}
