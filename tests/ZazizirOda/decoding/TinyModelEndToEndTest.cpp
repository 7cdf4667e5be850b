/*
 * Generates a tiny Whisper-shaped model with random weights into a temporary folder, loads its
 * mel, encoder, decoder and prefill networks on the CPU only, and decodes one 30-second window of
 * synthetic audio. GeneratedTiny owns the folder: it writes the model when constructed and removes
 * it when destroyed, so it must outlive every load and run. Random weights choose arbitrary
 * tokens, so the checks cover the result's structure, bounds and filters rather than its words.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "TestTokenizer.h"
#include "ZazizirOda/audio/AudioEncoder.h"
#include "ZazizirOda/audio/FeatureExtractor.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/decoding/TokenSamplers.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace zaziziroda {
namespace {

// The same count sizes the generated model's language table and the test tokenizer's languages.
constexpr std::int64_t kLanguages = 3;

struct GeneratedTiny {
    // The process id in the name keeps concurrent test processes in separate folders.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmorand-decoding-tiny-" + std::to_string(::getpid()));
    GeneratedTiny() {
        platform::whisper::GeneratorOptions options;
        options.size = platform::whisper::ModelSize::tiny;
        options.seed = 11;
        options.languageCount = kLanguages;  // a small prefill table keeps generation quick
        platform::whisper::writeWhisperModel(folder, options);
    }
    ~GeneratedTiny() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing, so the destructor
        // cannot throw.
        std::filesystem::remove_all(folder, ignored);
    }
};

// One 30-second window of the generated tiny model through the real log-mel,
// encoder, prefill and decoder networks: random weights give arbitrary
// tokens, but the window must end within the token budget with a
// well-formed result.
TEST(TinyModelEndToEndTest, OneWindowEndsWithinTheTokenBudget) {
    const GeneratedTiny tiny;
    FeatureExtractor extractor;
    AudioEncoder encoder;
    auto decoder = std::make_shared<TextDecoder>();
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    const auto units = platform::MLComputeUnits::cpuOnly;
    extractor.loadModel(tiny.folder / "MelSpectrogram.mlmodelc", units, false);
    encoder.loadModel(tiny.folder / "AudioEncoder.mlmodelc", units, false);
    decoder->loadModel(tiny.folder / "TextDecoder.mlmodelc", units, false);
    prefill->loadModel(tiny.folder / "TextDecoderContextPrefill.mlmodelc", units, false);
    auto tokenizer = std::make_shared<velmorand_test::TestTokenizer>(51865, kLanguages);
    const SpecialTokens& special = tokenizer->specialTokens();
    decoder->setTokenizer(tokenizer);
    decoder->setPrefillData(prefill);
    decoder->setIsModelMultilingual(true);
    EXPECT_TRUE(decoder->supportsWordTimestamps());

    // 480000 samples at 16 kHz fill one 30-second window: the first 160000 (10 s) carry a 440 Hz
    // tone at amplitude 0.3, and the rest is silence.
    platform::MLMultiArray audio({480000}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < audio.count(); ++i) {
        audio.data<float>()[i] = i < 160000 ? 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f) : 0.0f;
    }
    const auto features = extractor.logMelSpectrogram(audio);
    ASSERT_TRUE(features);
    const auto embeddings = encoder.encodeFeatures(*features);
    ASSERT_TRUE(embeddings);

    const DecodingOptions options({.language = "en"});
    auto inputs = decoder->prefillDecoderInputs(decoder->prepareDecoderInputs({special.startOfTranscriptToken}), options);
    EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 3);
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, options);
    const DecodingResult result = decoder->decodeText(*embeddings, inputs, sampler, options, nullptr);

    ASSERT_GE(result.tokens.size(), 5u);
    EXPECT_EQ(result.tokens.front(), special.startOfTranscriptToken);
    EXPECT_EQ(result.tokens.back(), special.endToken);
    EXPECT_LE(result.tokens.size(), 224u);
    EXPECT_LE(result.timings->totalDecodingLoops, 220);
    EXPECT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // Sampled tokens obey the filters: no no-timestamps token, timestamps
    // never decrease.
    std::int64_t lastTimestamp = -1;
    // Starting at index 4 and stopping before the last token leaves the first four tokens and the
    // closing end token out of the filter checks.
    for (std::size_t i = 4; i + 1 < result.tokens.size(); ++i) {
        const std::int64_t token = result.tokens[i];
        EXPECT_GE(token, 0);
        EXPECT_LT(token, 51865);
        EXPECT_NE(token, special.noTimestampsToken);
        // lastTimestamp starts at -1, so the first timestamp always passes and each later one must
        // be at least the one before.
        if (token >= special.timeTokenBegin) {
            EXPECT_GE(token, lastTimestamp);
            lastTimestamp = token;
        }
    }
    EXPECT_TRUE(std::isfinite(result.avgLogProb));
    EXPECT_EQ(result.language, "en");
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
}

}  // namespace
}  // namespace zaziziroda
