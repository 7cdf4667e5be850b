// The engine's language detection over a file or an array: what window the
// stages are given, the order of the checks, and the message of every way it
// fails. The stages are stand-ins that record what they receive, and the
// decoder is the real one over a scripted model.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "ScriptedNetworks.h"
#include "WordTokenizer.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "ZazizirOda/engine/ZazizirOda.h"
#include "tests/ZazizirOda/audio/AudioTestFiles.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

using platform::MLMultiArray;
using velmorand_test::ScriptedAnswer;
using velmorand_test::ScriptedCall;
using velmorand_test::ScriptedDecoderModel;

constexpr std::int64_t kWindow = 960000;  // 60 s: room to see what was read beyond 30 s
constexpr std::int64_t kFrames = 1500;
constexpr std::int64_t kOther = velmorand_test::kEnglish + 2;

// Keeps the window it is given; answers nothing when told to.
class RecordingFeatures final : public FeatureExtracting {
public:
    std::optional<std::int64_t> melCount() const override { return 80; }
    std::optional<std::int64_t> windowSamples() const override { return kWindow; }
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio) override {
        window.assign(audio.data<float>(), audio.data<float>() + audio.count());
        if (answerNothing) return std::nullopt;
        return MLMultiArray({1, 80, 1, 3000}, platform::MLMultiArrayDataType::float16);
    }
    std::vector<float> window;
    bool answerNothing = false;
};

// The encoder output the scripted decoder expects (width 8, 1500 frames).
class StubEncoder final : public AudioEncoding {
public:
    std::optional<std::int64_t> embedSize() const override { return 8; }
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType&) override {
        ++runs;
        if (answerNothing) return std::nullopt;
        return MLMultiArray({1, 8, 1, kFrames}, platform::MLMultiArrayDataType::float16);
    }
    int runs = 0;
    bool answerNothing = false;
};

// An engine whose loading only counts and marks it loaded.
class DetectingEngine : public ZazizirOda {
public:
    using ZazizirOda::ZazizirOda;
    void loadModels(bool) override {
        ++loads;
        setModelState(ModelState::loaded);
    }
    int loads = 0;
};

class LanguageDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        decoder->setModel(model.load());
        decoder->setIsModelMultilingual(true);
        ZazizirOdaConfig config;
        config.download = false;
        config.featureExtractor = features;
        config.audioEncoder = encoder;
        config.textDecoder = decoder;
        engine = std::make_shared<DetectingEngine>(config);
        engine->setTokenizer(tokenizer);
    }

    // A constant tone of `seconds` at 16 kHz, written as a WAV file.
    std::filesystem::path recording(double seconds) {
        files.push_back(std::make_unique<velmorand_test::TemporaryFile>(".wav"));
        velmorand_test::writeWav(files.back()->path(), 16000, 1,
                                 std::vector<float>(std::size_t(seconds * 16000), 0.5f));
        return files.back()->path();
    }

    // The first sample from which the recorded window is silent.
    std::size_t heardUntil() const {
        std::size_t last = 0;
        for (std::size_t i = 0; i < features->window.size(); ++i) {
            if (features->window[i] != 0.0f) last = i + 1;
        }
        return last;
    }

    std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
    ScriptedDecoderModel model{{.encoderWidth = 8, .encoderFrames = kFrames},
                               [fail = fail](const ScriptedCall&, const platform::TensorView&) {
                                   if (*fail) throw std::runtime_error("the decoder model broke");
                                   return ScriptedAnswer::choose(kOther);
                               }};
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
    std::shared_ptr<StubEncoder> encoder = std::make_shared<StubEncoder>();
    std::shared_ptr<WhisperTokenizer> tokenizer = velmorand_test::makeWordTokenizer();
    std::shared_ptr<DetectingEngine> engine;
    std::vector<std::unique_ptr<velmorand_test::TemporaryFile>> files;
};

std::string codeOf(const WhisperTokenizer& tokenizer, std::int64_t token) {
    const std::string text = tokenizer.convertIdToToken(token).value();
    return text.substr(2, text.size() - 4);
}

TEST_F(LanguageDetectionTest, AFileIsReadForItsFirstThirtySecondsAndPaddedToTheWindow) {
    struct Case {
        double seconds;
        std::size_t heard;
    };
    for (const Case c : {Case{40.0, 480000}, Case{5.0, 80000}}) {
        SCOPED_TRACE(c.seconds);
        const auto [language, probabilities] = engine->detectLanguage(recording(c.seconds).string());
        EXPECT_EQ(language, codeOf(*tokenizer, kOther));
        EXPECT_TRUE(probabilities.contains(language));
        ASSERT_EQ(features->window.size(), std::size_t(kWindow));
        EXPECT_EQ(heardUntil(), c.heard);
    }
    EXPECT_EQ(engine->loads, 1) << "loaded by the first detection only";

    // An array is cut to the window, not to 30 s.
    engine->detectLangauge(std::vector<float>(kWindow + 16000, 0.5f));
    EXPECT_EQ(heardUntil(), std::size_t(kWindow));
}

TEST_F(LanguageDetectionTest, EveryFailureNamesItsCase) {
    using Case = WhisperError::Case;
    const auto expectFailure = [&](const std::function<void()>& call, Case errorCase, const std::string& message) {
        testsupport::expectThrown<WhisperError>(
            call,
            [&](const WhisperError& error) {
                EXPECT_EQ(error.errorCase(), errorCase);
                EXPECT_EQ(error.message(), message);
            },
            "no error");
    };
    const std::vector<float> speech(16000, 0.5f);
    const auto detect = [&] { engine->detectLangauge(speech); };

    expectFailure([&] { engine->detectLanguage("/no/such/recording.wav"); }, Case::loadAudioFailed,
                  "Resource path does not exist /no/such/recording.wav");

    features->answerNothing = true;
    expectFailure(detect, Case::transcriptionFailed, "Mel output is nil");
    features->answerNothing = false;
    encoder->answerNothing = true;
    expectFailure(detect, Case::transcriptionFailed, "Encoder output is nil");
    encoder->answerNothing = false;

    // Any failure of the decoder's detection, its own cause dropped.
    *fail = true;
    expectFailure(detect, Case::decodingFailed, "Language detection failed");
    *fail = false;

    // An English-only model is reported before a missing tokenizer, and
    // before any stage runs.
    engine->setTokenizer(nullptr);
    expectFailure(detect, Case::tokenizerUnavailable, "Tokenizer is unavailable");
    decoder->setIsModelMultilingual(false);
    const int encoderRuns = encoder->runs;
    expectFailure(detect, Case::decodingFailed, "Language detection not supported for this model");
    EXPECT_EQ(encoder->runs, encoderRuns);
}

}  // namespace
}  // namespace zaziziroda
