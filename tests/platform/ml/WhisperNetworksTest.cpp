// The Whisper networks on a generated toy model, against the double-precision
// reference. Tolerances: log-mel features within 5e-4 (the log of small
// powers magnifies fp32 rounding), encoder embeddings within 1e-4 (fp32 sums);
// logits within 0.03 + 1% (they leave as fp16, whose spacing near 8 is
// 0.0078, and the cross-attention keys and values are held as fp16); cache
// updates within 2e-3 relative (fp16); alignment weights within 1e-3.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "DecoderHost.h"
#include "ToyModel.h"
#include "WhisperReference.h"
#include "platform/ml/CompiledModel.h"
#include "platform/ml/MLError.h"
#include "platform/base/Float16.h"
#include "platform/ml/whisper/AudioEncoderNetwork.h"
#include "platform/ml/whisper/LogMelSpectrogram.h"
#include "platform/ml/whisper/TextDecoderNetwork.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"
#include "tests/support/ExpectThrown.h"

namespace platform::whisper {
namespace {

using ::testing::HasSubstr;
using Type = MLMultiArrayDataType;

// This count sets the token layout below, and languageBegin plus this count is the first id past
// the last language.
constexpr int64_t kLanguages = testing::kToyLanguages;

// dims_ is static inline and filled once per suite, so the static helpers can size buffers from
// it.
class WhisperNetworksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dims_ = testing::toyDimensions(); }

    static std::filesystem::path modelPath(const char* name) { return testing::toyModelFolder() / name; }

    // One window of seeded test audio: a 440 Hz tone swelling at 0.5 Hz, a weaker 1234.5 Hz tone
    // and small noise. Energy therefore changes across both frames and mel bins.
    static std::vector<float> testAudio() {
        std::vector<float> audio(static_cast<size_t>(kWindowSamples));
        std::mt19937 engine(5);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        for (size_t i = 0; i < audio.size(); ++i) {
            // Time in seconds at 16000 samples per second.
            const double t = double(i) / 16000.0;
            audio[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t) * std::sin(2 * std::numbers::pi * 0.5 * t) +
                             0.1 * std::sin(2 * std::numbers::pi * 1234.5 * t)) + noise(engine);
        }
        return audio;
    }

    // A deterministic, non-trivial encoder output [d x 1500].
    static std::vector<float> testEncoderOutput(uint32_t seed) {
        // Each seed gives a different but repeatable output, so tests can feed distinct encoder
        // windows.
        std::mt19937 engine(seed);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> values(static_cast<size_t>(dims_.textState * kAudioContext));
        // Rounding through Float16 makes each value exact in fp16. The decoder, fed halves, and
        // the reference, fed doubles, then start from identical inputs.
        for (auto& v : values) v = Float16(normal(engine)).toFloat();
        return values;
    }

    static inline WhisperDimensions dims_;
};

// The allowed error is 0.03 plus 1% of the expected value; an expected 8.0 allows 0.11. The scan
// stops after five reported misses. The ASSERT only returns from this helper, not from the test.
void expectLogitsNear(const std::vector<uint16_t>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    size_t failures = 0;
    for (size_t i = 0; i < actual.size() && failures < 5; ++i) {
        const double value = Float16::fromBits(actual[i]).toFloat();
        if (std::abs(value - expected[i]) > 0.03 + 0.01 * std::abs(expected[i])) {
            ++failures;
            ADD_FAILURE() << "logit " << i << ": " << value << " vs " << expected[i];
        }
    }
}

// The tolerance scales with max(1, |expected|), so it acts as absolute below 1 and relative above
// it. With 2e-3, an expected 0.1 allows 0.002 and an expected 5 allows 0.01.
void expectHalvesNear(const std::vector<uint16_t>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    size_t failures = 0;
    for (size_t i = 0; i < actual.size() && failures < 5; ++i) {
        const double value = Float16::fromBits(actual[i]).toFloat();
        if (std::abs(value - expected[i]) > tolerance * std::max(1.0, std::abs(expected[i]))) {
            ++failures;
            ADD_FAILURE() << "element " << i << ": " << value << " vs " << expected[i];
        }
    }
}

TEST_F(WhisperNetworksTest, LogMelMatchesTheReference) {
    auto model = CompiledModel::load(modelPath("MelSpectrogram.mlmodelc"));
    const auto audio = testAudio();
    // dynamic_cast to a reference throws std::bad_cast if the loaded network is another type,
    // which fails the test.
    auto& network = dynamic_cast<LogMelSpectrogram&>(model->network());
    std::vector<float> features(static_cast<size_t>(dims_.melCount * kMelFrames));
    network.compute(audio.data(), features.data());
    // The reference reads the same mel_filters tensor from the model folder, so only the
    // spectrogram arithmetic is compared.
    const auto weights = WeightFile::open(modelPath("MelSpectrogram.mlmodelc/weights.safetensors"));
    const auto expected = reference::logMel(audio, *weights, dims_.melCount);
    double worst = 0;
    for (size_t i = 0; i < features.size(); ++i) worst = std::max(worst, std::abs(features[i] - expected[i]));
    EXPECT_LT(worst, 5e-4);
}

TEST_F(WhisperNetworksTest, EncoderMatchesTheReference) {
    auto model = CompiledModel::load(modelPath("AudioEncoder.mlmodelc"));
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.5f);
    // Random mel input feeds the encoder directly, independent of the log-mel network.
    std::vector<float> mel(static_cast<size_t>(dims_.melCount * kMelFrames));
    for (auto& v : mel) v = uniform(engine);
    std::vector<float> embeddings(static_cast<size_t>(dims_.audioState * kAudioContext));
    auto& encoder = dynamic_cast<AudioEncoderNetwork&>(model->network());
    const auto weights = WeightFile::open(modelPath("AudioEncoder.mlmodelc/weights.safetensors"));
    const auto expected = reference::encode(reference::Matrix(mel.begin(), mel.end()), *weights, dims_);
    // The second window runs on the scratch and weight pages the first one
    // handed back.
    for (int window = 0; window < 2; ++window) {
        // NaN marks every element, so any element the encoder leaves unwritten fails the check.
        std::fill(embeddings.begin(), embeddings.end(), NAN);
        encoder.encode(mel.data(), embeddings.data());
        double worst = 0;
        for (size_t i = 0; i < embeddings.size(); ++i) {
            const double difference = std::abs(embeddings[i] - expected[i]);
            // The negated test is true when the difference is NaN, so a NaN becomes the worst
            // value and fails EXPECT_LT.
            if (!(difference <= worst)) worst = difference;  // NaN counts as the worst
        }
        EXPECT_LT(worst, 1e-4) << "window " << window;
    }
}

TEST_F(WhisperNetworksTest, DecoderStepsMatchTheReference) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    const auto weights = WeightFile::open(modelPath("TextDecoder.mlmodelc/weights.safetensors"));
    const auto encoder = testEncoderOutput(1);
    DecoderHost host(dims_, 224, encoder, 1);
    // The reference averages alignment over these two heads of layer 1.
    const std::vector<std::pair<int64_t, int64_t>> heads = {{1, 0}, {1, 1}};
    const int32_t tokens[] = {50258, 50259, 50359, 50364, 440, 1002};
    for (int32_t p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        // The snapshot is taken before the step, because the step writes this token's keys and
        // values into the host caches. The reference must see the pre-step contents.
        const auto keys = host.cacheAsDouble(host.keyCache), values = host.cacheAsDouble(host.valueCache);
        // Earlier iterations left slots 0 to p-1 open; opening slot p lets the token also attend
        // to itself. The reference receives the same open set.
        host.paddingMask[size_t(p)] = 0;
        // Slot p is the reference's update slot, where it uses the freshly computed key and value
        // instead of the cache.
        const auto expected = reference::decodeStep(tokens[p], p, keys, values, 224, p, host.openSlots(),
                                                    reference::Matrix(encoder.begin(), encoder.end()), *weights, dims_, heads);
        host.step(*model, tokens[p], p);
        expectLogitsNear(host.logits, expected.logits);
        expectHalvesNear(host.keyUpdates, expected.keyUpdates, 2e-3);
        expectHalvesNear(host.valueUpdates, expected.valueUpdates, 2e-3);
        expectHalvesNear(host.alignment, expected.alignment, 1e-3);
    }
}

TEST_F(WhisperNetworksTest, DecoderTakesSlotAndRangeFromTheMasksAlone) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    const auto weights = WeightFile::open(modelPath("TextDecoder.mlmodelc/weights.safetensors"));
    const auto encoder = testEncoderOutput(2);
    DecoderHost host(dims_, 224, encoder, 2);
    // These five steps give slots 0 to 4 real cache entries for the cases to reuse.
    for (int32_t p = 0; p < 5; ++p) host.step(*model, 50258 + p, p);
    // Language detection after a prefill: position 0, write slot 3, slots 0..3
    // open. Then a gap: slot 1 closed, slot 4 written, slot 9 stale but open.
    struct Case {
        int32_t position;
        int64_t slot;
        std::vector<int64_t> open;
    };
    for (const Case& c : {Case{0, 3, {0, 1, 2, 3}}, Case{2, 4, {0, 2, 3, 4, 9}}, Case{7, 6, {0, 1}}}) {
        SCOPED_TRACE(c.slot);
        // All slots are closed with -10000 first, which drives their softmax weight to effectively
        // zero. Then the case's slots are reopened.
        std::fill(host.paddingMask.begin(), host.paddingMask.end(), Float16(-10000.0f).bits());
        for (int64_t s : c.open) host.paddingMask[size_t(s)] = 0;
        std::fill(host.updateMask.begin(), host.updateMask.end(), 0);
        // The update mask selects exactly one write slot, independent of position.
        host.updateMask[size_t(c.slot)] = 1;
        host.token = 50258;
        host.position = c.position;
        const auto expected = reference::decodeStep(50258, c.position, host.cacheAsDouble(host.keyCache),
                                                    host.cacheAsDouble(host.valueCache), 224, c.slot, host.openSlots(),
                                                    reference::Matrix(encoder.begin(), encoder.end()), *weights, dims_,
                                                    {{1, 0}, {1, 1}});
        // predict is called directly, with the masks, token and position set above.
        model->predict(host.inputs(), host.outputs());
        expectLogitsNear(host.logits, expected.logits);
    }
}

TEST_F(WhisperNetworksTest, DecoderReadsCachesThroughTheirStrides) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    DecoderHost host(dims_, 224, testEncoderOutput(7), 7);
    for (int32_t p = 0; p < 4; ++p) host.step(*model, 50258 + p, p);
    host.token = 50300;
    host.position = 4;
    std::fill(host.updateMask.begin(), host.updateMask.end(), 0);
    host.updateMask[4] = 1;
    host.paddingMask[4] = 0;
    // These logits, read through the host's row-major caches, are the expected result.
    model->predict(host.inputs(), host.outputs());
    const auto expected = host.logits;

    // The same caches laid out slot-major: element (row, slot) at slot * E + row.
    std::vector<uint16_t> keys(host.keyCache.size()), values(host.valueCache.size());
    for (int64_t row = 0; row < host.e; ++row) {
        for (int64_t slot = 0; slot < 224; ++slot) {
            keys[size_t(slot * host.e + row)] = host.keyCache[size_t(row * 224 + slot)];
            values[size_t(slot * host.e + row)] = host.valueCache[size_t(row * 224 + slot)];
        }
    }
    auto inputs = host.inputs();
    for (auto [name, data] : {std::pair{"key_cache", keys.data()}, std::pair{"value_cache", values.data()}}) {
        TensorView& view = inputs[name];
        view.data = data;
        // The strides are for shape [1, E, 1, 224]: a row step of 1 and a slot step of E address
        // slot * E + row. The two size-1 dimensions only ever use index 0, so their stride values
        // never move the pointer.
        view.strides = {224 * host.e, 1, 224 * host.e, host.e};
    }
    model->predict(inputs, host.outputs());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(Float16::fromBits(host.logits[i]).toFloat(), Float16::fromBits(expected[i]).toFloat(), 0.02) << i;
    }
}

TEST_F(WhisperNetworksTest, CrossAttentionIsRecomputedOnlyForANewEncoderOutput) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    auto& network = dynamic_cast<TextDecoderNetwork&>(model->network());
    const auto first = testEncoderOutput(3), second = testEncoderOutput(4);

    // A fresh host gives the logits for one step over the second window. base is taken after it,
    // so only the later host's recomputations are counted.
    DecoderHost fresh(dims_, 224, second, 77);
    fresh.step(*model, 50258, 0);
    const auto expected = fresh.logits;
    const uint64_t base = network.crossAttentionComputations();

    // The first step on this host computes cross attention once. The repeated step, with the same
    // identity 10, must reuse it.
    DecoderHost host(dims_, 224, first, 10);
    host.step(*model, 50258, 0);
    host.paddingMask[0] = Float16(-10000.0f).bits();
    host.step(*model, 50258, 0);
    EXPECT_EQ(network.crossAttentionComputations(), base + 1);  // same identity: kept
    // A new window in the same buffer gets a new identity: never stale keys.
    for (size_t i = 0; i < second.size(); ++i) host.encoderHalves[i] = Float16(second[i]).bits();
    host.encoderIdentity = 11;
    host.step(*model, 50258, 0);
    EXPECT_EQ(network.crossAttentionComputations(), base + 2);
    EXPECT_EQ(host.logits, expected);
    // Without an identity the contents decide.
    host.encoderIdentity = 0;
    for (size_t i = 0; i < first.size(); ++i) host.encoderHalves[i] = Float16(first[i]).bits();
    host.step(*model, 50258, 0);
    host.step(*model, 50258, 0);
    EXPECT_EQ(network.crossAttentionComputations(), base + 3);
}

TEST_F(WhisperNetworksTest, DecoderRejectsInputsOutsideItsContract) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    DecoderHost host(dims_, 224, testEncoderOutput(5), 5);
    // The base host is valid at position 0, with slot 0 both written and open. Each case copies it
    // and breaks one thing.
    host.updateMask[0] = 1;
    host.paddingMask[0] = 0;
    struct Case {
        const char* message;
        std::function<void(DecoderHost&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"input_ids holds token 51865, outside the vocabulary", [](DecoderHost& h) { h.token = 51865; }},
        {"input_ids holds token -1", [](DecoderHost& h) { h.token = -1; }},
        {"cache_length 448 is outside", [](DecoderHost& h) { h.position = 448; }},
        {"kv_cache_update_mask marks no cache position", [](DecoderHost& h) { h.updateMask[0] = 0; }},
        {"decoder_key_padding_mask opens no cache position",
         [](DecoderHost& h) { h.paddingMask[0] = Float16(-10000.0f).bits(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        DecoderHost broken = host;
        c.breakIt(broken);
        testsupport::expectThrown<MLError>([&] {
            model->predict(broken.inputs(), broken.outputs());
        }, [&](const MLError& error) {
            // These violations are found in the values, so they carry predictionFailed rather than
            // a feature error.
            EXPECT_EQ(error.code(), MLErrorCode::predictionFailed);
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }, "accepted");
    }
}

TEST_F(WhisperNetworksTest, PredictionChecksFeaturesAgainstTheDescription) {
    auto model = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    DecoderHost host(dims_, 224, testEncoderOutput(6), 6);
    // 224 floats serve as a mask buffer of the wrong element type.
    std::vector<float> floats(224);
    struct Case {
        const char* message;
        MLErrorCode code;
        std::function<void(FeatureMap&)> breakIt;
    };
    const std::vector<Case> cases = {
        {"input 'input_ids' is missing", MLErrorCode::featureMissing, [](FeatureMap& m) { m.erase("input_ids"); }},
        {"input 'kv_cache_update_mask' must be int32, not float32", MLErrorCode::featureTypeMismatch,
         [&](FeatureMap& m) { m["kv_cache_update_mask"] = TensorView::contiguous(Type::float32, {1, 224}, floats.data()); }},
        {"input 'decoder_key_padding_mask' must have shape [1, 224], not [224]", MLErrorCode::featureTypeMismatch,
         [&](FeatureMap& m) { m["decoder_key_padding_mask"].shape = {224}; m["decoder_key_padding_mask"].strides = {1}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto inputs = host.inputs();
        c.breakIt(inputs);
        testsupport::expectThrown<MLError>([&] {
            model->predict(inputs, host.outputs());
        }, [&](const MLError& error) {
            EXPECT_EQ(error.code(), c.code);
            // Description errors are prefixed with the model.json path of the model that rejected
            // them.
            EXPECT_THAT(error.what(), HasSubstr("TextDecoder.mlmodelc/model.json: "));
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }, "accepted");
    }
}

TEST_F(WhisperNetworksTest, PrefillHoldsTheDecoderRowsOfThePrompt) {
    auto prefill = CompiledModel::load(modelPath("TextDecoderContextPrefill.mlmodelc"));
    auto logMel = CompiledModel::load(modelPath("MelSpectrogram.mlmodelc"));
    auto encoder = CompiledModel::load(modelPath("AudioEncoder.mlmodelc"));
    auto decoder = CompiledModel::load(modelPath("TextDecoder.mlmodelc"));
    // Token ids come from the toy layout, so this test does not depend on the English-only
    // numbering.
    const auto layout = WhisperTokenLayout::forVocabulary(dims_.vocabularySize, kLanguages);

    std::vector<float> silence(static_cast<size_t>(kWindowSamples), 0.0f);
    std::vector<uint16_t> mel(static_cast<size_t>(dims_.melCount * kMelFrames)), embeddings(static_cast<size_t>(dims_.audioState * kAudioContext));
    logMel->predict({{"audio", TensorView::contiguous(Type::float32, {kWindowSamples}, silence.data())}},
                    {{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims_.melCount, 1, kMelFrames}, mel.data())}});
    encoder->predict({{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims_.melCount, 1, kMelFrames}, mel.data())}},
                     {{"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, dims_.audioState, 1, kAudioContext}, embeddings.data())}});
    std::vector<float> encoderOutput(embeddings.size());
    for (size_t i = 0; i < embeddings.size(); ++i) encoderOutput[i] = Float16::fromBits(embeddings[i]).toFloat();
    DecoderHost host(dims_, 224, encoderOutput, 99);
    host.step(*decoder, int32_t(layout.startOfTranscript), 0);
    // The prompt here is start of transcript, the third language token and translate.
    host.step(*decoder, int32_t(layout.languageBegin + 2), 1);
    host.step(*decoder, int32_t(layout.translate), 2);

    // Task 1 with the same language asks prefill for the prompt just stepped.
    int32_t task = 1, language = int32_t(layout.languageBegin + 2);
    const int64_t e = host.e;
    std::vector<uint16_t> keys(static_cast<size_t>(e * 3)), values(static_cast<size_t>(e * 3));
    const FeatureMap inputs = {{"task", TensorView::contiguous(Type::int32, {1}, &task)},
                               {"language", TensorView::contiguous(Type::int32, {1}, &language)}};
    prefill->predict(inputs, {{"key_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, keys.data())},
                              {"value_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, values.data())}});
    for (int64_t row = 0; row < e; ++row) {
        for (int64_t p = 0; p < 3; ++p) {
            ASSERT_EQ(keys[size_t(row * 3 + p)], host.keyCache[size_t(row * 224 + p)]) << row << "," << p;
            ASSERT_EQ(values[size_t(row * 3 + p)], host.valueCache[size_t(row * 224 + p)]) << row << "," << p;
        }
    }
    // One past the last language token must be rejected.
    language = int32_t(layout.languageBegin + kLanguages);
    testsupport::expectThrown<MLError>([&] {
        prefill->predict(inputs, {{"key_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, keys.data())},
                                  {"value_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, values.data())}});
    }, [&](const MLError& error) {
        EXPECT_THAT(error.what(), HasSubstr("is not a language token of this model"));
    });
}

}  // namespace
}  // namespace platform::whisper
