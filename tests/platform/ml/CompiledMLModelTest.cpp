// Loading compiled-model folders through MLModel, predictions from feature
// providers, output reuse and the registry of network kinds.

#include "platform/ml/CompiledMLModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ToyModel.h"
#include "platform/ml/MLDictionaryFeatureProvider.h"
#include "platform/ml/MLError.h"
#include "platform/ml/NetworkRegistry.h"
#include "platform/ml/TensorCopy.h"
#include "platform/ml/whisper/TextDecoderNetwork.h"
#include "tests/support/ExpectThrown.h"

namespace platform {
namespace {

using ::testing::HasSubstr;
using Type = MLMultiArrayDataType;

// Folders for broken models, removed at exit.
struct ScratchRoot {
    // The process id in the name keeps concurrent test processes from sharing or deleting each
    // other's scratch folders.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmorand-mlmodel-test-" + std::to_string(::getpid()));
    ~ScratchRoot() {
        // The error_code overload lets removal fail quietly at exit instead of throwing from a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path scratchFolder(const std::string& name) {
    // Constructed on the first call and destroyed at program exit, so the root and every case
    // folder under it are removed once the tests end.
    static ScratchRoot root;
    auto folder = root.path / name;
    // Clearing first means a folder name reused within one run starts empty.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // model is loaded.
    std::ofstream(path) << text;
}

// Inputs of one decoder step at position 0 over fresh caches.
MLDictionaryFeatureProvider decoderInputs(const whisper::WhisperDimensions& dims, const MLMultiArray& encoderOutput) {
    // The caches are layers times state wide, over 224 positions; for the toy dimensions this is
    // the 64 that the description test expects.
    const int64_t e = dims.textLayers * dims.textState;
    MLMultiArray ids({1}, Type::int32), length({1}, Type::int32);
    ids.data<int32_t>()[0] = 50258;
    MLMultiArray mask({1, 224}, Type::int32), padding({1, 224}, Type::float16);
    // Only slot 0 is flagged for update, and slots 1 to 223 of the padding mask get -10000, so the
    // step is set up for position 0 alone.
    mask.data<int32_t>()[0] = 1;
    for (int64_t s = 1; s < 224; ++s) padding.data<Float16>()[s] = Float16(-10000.0f);
    return MLDictionaryFeatureProvider({{"input_ids", MLFeatureValue(ids)},
                                        {"cache_length", MLFeatureValue(length)},
                                        {"key_cache", MLFeatureValue(MLMultiArray({1, e, 1, 224}, Type::float16))},
                                        {"value_cache", MLFeatureValue(MLMultiArray({1, e, 1, 224}, Type::float16))},
                                        {"kv_cache_update_mask", MLFeatureValue(mask)},
                                        {"encoder_output_embeds", MLFeatureValue(encoderOutput)},
                                        {"decoder_key_padding_mask", MLFeatureValue(padding)}});
}

TEST(CompiledMLModelTest, DescribesTheFolderItLoaded) {
    // Loaded with an explicit configuration so that the last check can read the compute units
    // back.
    const auto model = MLModel::load(testing::toyModelFolder() / "TextDecoder.mlmodelc", {MLComputeUnits::cpuOnly});
    const auto& description = model->modelDescription();
    // Seven inputs, matching the seven features that decoderInputs supplies.
    ASSERT_EQ(description.inputDescriptions().size(), 7u);
    const auto* keyCache = description.inputDescription("key_cache");
    ASSERT_NE(keyCache, nullptr);
    EXPECT_EQ(keyCache->type, MLFeatureType::multiArray);
    ASSERT_TRUE(keyCache->multiArrayConstraint);
    EXPECT_EQ(keyCache->multiArrayConstraint->shape, (std::vector<int64_t>{1, 64, 1, 224}));
    EXPECT_EQ(keyCache->multiArrayConstraint->dataType, Type::float16);
    const auto* logits = description.outputDescription("logits");
    ASSERT_NE(logits, nullptr);
    EXPECT_EQ(logits->multiArrayConstraint->shape, (std::vector<int64_t>{1, 1, 51865}));
    EXPECT_NE(description.outputDescription("alignment_heads_weights"), nullptr);
    EXPECT_EQ(dynamic_cast<const CompiledMLModel&>(*model).configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST(CompiledMLModelTest, RunsAWindowThroughAllFourModels) {
    const auto& folder = testing::toyModelFolder();
    const auto dims = testing::toyDimensions();
    const auto logMel = MLModel::load(folder / "MelSpectrogram.mlmodelc");
    const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
    const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
    const auto prefill = MLModel::load(folder / "TextDecoderContextPrefill.mlmodelc");

    MLMultiArray audio({480000}, Type::float32);
    // A repeating ramp from -0.5 up to just under 0.5 gives deterministic, non-silent audio.
    for (int64_t i = 0; i < 480000; ++i) audio.data<float>()[i] = float(i % 97) / 97.0f - 0.5f;
    const auto mel = logMel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}));
    const auto features = mel->featureValue("melspectrogram_features");
    ASSERT_TRUE(features && features->multiArrayValue());
    EXPECT_EQ(features->multiArrayValue()->shape(), (std::vector<int64_t>{1, 80, 1, 3000}));
    // Each model's output is fed to the next one under the same feature name.
    const auto encoded = encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", *features}}));
    const MLMultiArray embeddings = *encoded->featureValue("encoder_output_embeds")->multiArrayValue();
    EXPECT_EQ(embeddings.shape(), (std::vector<int64_t>{1, 32, 1, 1500}));

    // task is left as constructed; only language is set.
    MLMultiArray task({1}, Type::int32), language({1}, Type::int32);
    language.data<int32_t>()[0] = 50259;
    const auto rows = prefill->prediction(
        MLDictionaryFeatureProvider({{"task", MLFeatureValue(task)}, {"language", MLFeatureValue(language)}}));
    // The prefill yields cache rows for 3 positions.
    EXPECT_EQ(rows->featureValue("key_cache_prefill")->multiArrayValue()->shape(), (std::vector<int64_t>{1, 64, 1, 3}));

    const auto step = decoder->prediction(decoderInputs(dims, embeddings));
    const MLMultiArray logits = *step->featureValue("logits")->multiArrayValue();
    EXPECT_EQ(logits.shape(), (std::vector<int64_t>{1, 1, 51865}));
    // The step must produce exactly these four outputs and no others.
    EXPECT_EQ(step->featureNames(),
              (std::set<std::string>{"alignment_heads_weights", "key_cache_updates", "logits", "value_cache_updates"}));
    bool allFinite = true;
    // Every logit must be finite, so a step that yields NaN or infinity fails here even when all
    // shapes are right.
    for (int64_t i = 0; i < logits.count(); ++i) allFinite &= logits.data<Float16>()[i].isFinite();
    EXPECT_TRUE(allFinite);
}

TEST(CompiledMLModelTest, NeverOverwritesAnOutputACallerStillHolds) {
    const auto& folder = testing::toyModelFolder();
    const auto dims = testing::toyDimensions();
    const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
    // The concrete network is reached so the test can read its cross-attention counter.
    auto& network = dynamic_cast<whisper::TextDecoderNetwork&>(
        dynamic_cast<const CompiledMLModel&>(*decoder).compiledModel().network());
    // Two encoder outputs with different contents, so the two decoder runs write different logits.
    MLMultiArray first({1, 32, 1, 1500}, Type::float16), second({1, 32, 1, 1500}, Type::float16);
    for (int64_t i = 0; i < first.count(); ++i) {
        first.data<Float16>()[i] = Float16(float(i % 13) / 13.0f);
        second.data<Float16>()[i] = Float16(float(i % 7) / -7.0f);
    }
    const auto held = decoder->prediction(decoderInputs(dims, first));
    const MLMultiArray heldLogits = *held->featureValue("logits")->multiArrayValue();
    // A copy taken before the next call serves as the reference for checking that the held logits
    // stay unchanged.
    const MLMultiArray saved = heldLogits.copy();
    auto next = decoder->prediction(decoderInputs(dims, second));
    // While the first result is still held, the second run must write into other storage.
    EXPECT_FALSE(next->featureValue("logits")->multiArrayValue()->sharesStorageWith(heldLogits));
    // Compared as raw 16-bit words, so any changed bit counts as overwritten.
    for (int64_t i = 0; i < saved.count(); ++i) ASSERT_EQ(heldLogits.data<uint16_t>()[i], saved.data<uint16_t>()[i]);

    // Released outputs are written again in place.
    const auto* storage = next->featureValue("logits")->multiArrayValue()->storage().get();
    // Dropping the only holder frees that storage for the next run.
    next.reset();
    const uint64_t computed = network.crossAttentionComputations();
    const auto again = decoder->prediction(decoderInputs(dims, second));
    // The third run reuses exactly the storage that the second run released.
    EXPECT_EQ(again->featureValue("logits")->multiArrayValue()->storage().get(), storage);
    EXPECT_EQ(network.crossAttentionComputations(), computed);  // same encoder output: keys kept

    // An encoder output rewritten in a reused storage is a new array: its
    // cross-attention keys are computed afresh.
    const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
    // Used twice, first as constructed and later filled with 0.5, so the two encoder runs differ
    // in content.
    MLMultiArray mel({1, 80, 1, 3000}, Type::float16);
    auto encoded = encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(mel)}}));
    MLMultiArray embeddings = *encoded->featureValue("encoder_output_embeds")->multiArrayValue();
    // This run computes the keys for the first encoder output and sets the baseline count.
    decoder->prediction(decoderInputs(dims, embeddings));
    const auto* embeddingStorage = embeddings.storage().get();
    const uint64_t before = network.crossAttentionComputations();
    // Both references to the encoder output are dropped, the local array and the result, so that
    // the encoder can reuse its storage.
    embeddings = MLMultiArray({1}, Type::int32);
    encoded.reset();
    for (int64_t i = 0; i < mel.count(); ++i) mel.data<Float16>()[i] = Float16(0.5f);
    encoded = encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(mel)}}));
    embeddings = *encoded->featureValue("encoder_output_embeds")->multiArrayValue();
    // The case proves something only if the storage really was reused; a fresh storage would force
    // recomputation anyway.
    ASSERT_EQ(embeddings.storage().get(), embeddingStorage);
    decoder->prediction(decoderInputs(dims, embeddings));
    // The same storage holds a new array, so exactly one more key computation is expected.
    EXPECT_EQ(network.crossAttentionComputations(), before + 1);
}

TEST(CompiledMLModelTest, DifferentArraysNeverShareAGenerationNumber) {
    // Views far into large storages of consecutive storages: a number packed
    // from the storage's generation and the view's offset would repeat here.
    const int64_t step = int64_t(1) << 20;
    std::vector<std::shared_ptr<MLMultiArrayStorage>> storages;
    std::set<uint64_t> numbers;
    size_t views = 0;
    for (int i = 0; i < 3; ++i) {
        // Each storage holds 4 × 1048576 int32 values, 16 MiB.
        storages.push_back(MLMultiArrayStorage::allocate(size_t(4 * step) * sizeof(int32_t)));
        for (int64_t j = 0; j < 4; ++j) {
            const MLMultiArray view(storages.back(), {1}, Type::int32, {1}, j * step);
            // generationOf must give a nonzero number, and the same number on each call for one
            // array.
            const uint64_t number = CompiledMLModel::generationOf(view);
            EXPECT_NE(number, 0u);
            EXPECT_EQ(CompiledMLModel::generationOf(view), number);  // the same array keeps it
            numbers.insert(number);
            ++views;
        }
    }
    // Same offset and count, other strides: another array.
    const MLMultiArray rows(storages[0], {2, 3}, Type::int32, {3, 1}), columns(storages[0], {2, 3}, Type::int32, {1, 2});
    numbers.insert(CompiledMLModel::generationOf(rows));
    numbers.insert(CompiledMLModel::generationOf(columns));
    // 12 views plus these 2 arrays give 14 numbers only if every one is distinct.
    EXPECT_EQ(numbers.size(), views + 2);
}

TEST(CompiledMLModelTest, RejectsInputsThatDoNotMatchTheDescription) {
    const auto logMel = MLModel::load(testing::toyModelFolder() / "MelSpectrogram.mlmodelc");
    struct Case {
        const char* what;
        MLDictionaryFeatureProvider input;
        MLErrorCode code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing", MLDictionaryFeatureProvider(), MLErrorCode::featureMissing, "input 'audio' is missing"},
        {"not an array", MLDictionaryFeatureProvider({{"audio", MLFeatureValue(int64_t{3})}}), MLErrorCode::featureTypeMismatch,
         "input 'audio' must be a multi-array, not int64"},
        {"wrong type", MLDictionaryFeatureProvider({{"audio", MLFeatureValue(MLMultiArray({480000}, Type::float16))}}),
         MLErrorCode::featureTypeMismatch, "input 'audio' must be float32, not float16"},
        {"wrong shape", MLDictionaryFeatureProvider({{"audio", MLFeatureValue(MLMultiArray({1, 480000}, Type::float32))}}),
         MLErrorCode::featureTypeMismatch, "input 'audio' must have shape [480000], not [1, 480000]"},
    };
    // SCOPED_TRACE labels any failure with the name of its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::expectThrown<MLError>([&] {
            logMel->prediction(c.input);
        }, [&](const MLError& error) {
            EXPECT_EQ(error.code(), c.code);
            // Messages start with the path of the model's description file, followed by the
            // problem.
            EXPECT_THAT(error.what(), HasSubstr("MelSpectrogram.mlmodelc/model.json: "));
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }, "accepted");
    }
}

TEST(CompiledMLModelTest, ReadsStridedInputsLikeContiguousOnes) {
    const auto logMel = MLModel::load(testing::toyModelFolder() / "MelSpectrogram.mlmodelc");
    MLMultiArray audio({480000}, Type::float32);
    // Room for 960000 floats; the view below uses every second one, starting one float in.
    auto storage = MLMultiArrayStorage::allocate(480000 * 2 * sizeof(float));
    MLMultiArray strided(storage, {480000}, Type::float32, {2}, 1);
    for (int64_t i = 0; i < 480000; ++i) {
        // A deterministic scattered pattern in [-0.5, 0.5).
        audio.data<float>()[i] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
        // Element i of the strided view lies 2*i floats past the view's start, so both arrays hold
        // the same logical values.
        strided.data<float>()[2 * i] = audio.data<float>()[i];
    }
    const auto a = logMel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}));
    const auto b = logMel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(strided)}}));
    const MLMultiArray x = *a->featureValue("melspectrogram_features")->multiArrayValue();
    const MLMultiArray y = *b->featureValue("melspectrogram_features")->multiArrayValue();
    // The outputs are compared bit for bit as 16-bit words, and the streamed index reports the
    // first one that differs.
    for (int64_t i = 0; i < x.count(); ++i) ASSERT_EQ(x.data<uint16_t>()[i], y.data<uint16_t>()[i]) << i;
}

TEST(CompiledMLModelTest, FailsToLoadBrokenFoldersNamingFileAndProblem) {
    const auto& toy = testing::toyModelFolder();
    struct Case {
        const char* what;
        std::function<std::filesystem::path()> make;
        const char* message;
    };
    // Each make builds or names a broken folder; loading it must fail with invalidModel and a
    // message naming the file at fault.
    const std::vector<Case> cases = {
        {"no folder", [] { return std::filesystem::path("/nonexistent/X.mlmodelc"); }, "/nonexistent/X.mlmodelc: not a compiled model folder"},
        {"no description", [] { return scratchFolder("empty.mlmodelc"); }, "empty.mlmodelc/model.json: cannot open the model description"},
        {"unknown network",
         [&] {
             auto folder = scratchFolder("unknown.mlmodelc");
             // Only the network name is wrong; the format and version are accepted and the feature
             // lists are empty.
             writeText(folder / "model.json",
                       R"({"format":"velmorand.mlmodelc","formatVersion":1,"network":"whisper.nope","inputs":[],"outputs":[]})");
             return folder;
         },
         "unknown.mlmodelc/model.json: unknown network 'whisper.nope'"},
        {"missing weight file",
         [&] {
             auto folder = scratchFolder("noweights.mlmodelc");
             // A valid description with no weight file beside it.
             std::filesystem::copy_file(toy / "TextDecoder.mlmodelc/model.json", folder / "model.json");
             return folder;
         },
         "noweights.mlmodelc/weights.safetensors: cannot open"},
        {"weights of another model",
         [&] {
             auto folder = scratchFolder("swapped.mlmodelc");
             std::filesystem::copy_file(toy / "TextDecoder.mlmodelc/model.json", folder / "model.json");
             // Decoder description over encoder weights: the decoder's token embedding is not
             // among the encoder's tensors.
             std::filesystem::copy_file(toy / "AudioEncoder.mlmodelc/weights.safetensors", folder / "weights.safetensors");
             return folder;
         },
         "swapped.mlmodelc/weights.safetensors: missing tensor 'model.decoder.embed_tokens.weight'"},
        {"truncated weights",
         [&] {
             auto folder = scratchFolder("truncated.mlmodelc");
             std::filesystem::copy_file(toy / "AudioEncoder.mlmodelc/model.json", folder / "model.json");
             std::filesystem::copy_file(toy / "AudioEncoder.mlmodelc/weights.safetensors", folder / "weights.safetensors");
             // Cutting the file to 5000 bytes leaves tensors whose data runs past the end. Only
             // the message prefix is matched, since which tensor gets named depends on the file's
             // layout.
             std::filesystem::resize_file(folder / "weights.safetensors", 5000);
             return folder;
         },
         "truncated.mlmodelc/weights.safetensors: tensor '"},
        {"declared shape that disagrees with the weights",
         [&] {
             auto folder = scratchFolder("misshapen.mlmodelc");
             std::ifstream in(toy / "AudioEncoder.mlmodelc/model.json");
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             // 19 is the length of "n_audio_state": 32 including its quotes, and find must succeed
             // or replace throws out_of_range. The declared width of 16 then disagrees with the
             // 32-wide weights.
             text.replace(text.find("\"n_audio_state\": 32"), 19, "\"n_audio_state\": 16");
             writeText(folder / "model.json", text);
             std::filesystem::copy_file(toy / "AudioEncoder.mlmodelc/weights.safetensors", folder / "weights.safetensors");
             return folder;
         },
         "misshapen.mlmodelc/model.json: output 'encoder_output_embeds' must be a float array of shape [1, 16, 1, 1500]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::expectThrown<MLError>([&] {
            MLModel::load(c.make());
        }, [&](const MLError& error) {
            EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }, "loaded");
    }
}

// A scripted network: doubles its input.
class Doubler final : public Network {
public:
    // Fixed at four values, matching the [2,2] input and the [4] output of the manifests below.
    void predict(const FeatureMap& inputs, const FeatureMap& outputs) override {
        std::vector<float> values(4);
        copyToFloat(feature(inputs, "x"), values.data());
        for (float& v : values) v *= 2;
        // copyFromFloat writes into whatever data type the output declares, which is float64 in
        // the next test.
        copyFromFloat(values.data(), feature(outputs, "y"));
    }
};

TEST(CompiledMLModelTest, RunsNetworksThatTestsRegister) {
    // The key matches the network field of the model.json written below; the factory ignores both
    // manifest and weights.
    NetworkRegistry::shared().add("test.doubler", [](const ModelManifest&, std::shared_ptr<const WeightFile>) {
        return std::make_unique<Doubler>();
    });
    auto folder = scratchFolder("doubler.mlmodelc");
    // The input is declared float32 [2,2] and the output float64 [4], so the run also checks
    // conversion to another type and shape.
    writeText(folder / "model.json", R"({"format":"velmorand.mlmodelc","formatVersion":1,"network":"test.doubler",
        "inputs":[{"name":"x","dataType":"float32","shape":[2,2]}],
        "outputs":[{"name":"y","dataType":"float64","shape":[4]}]})");
    const auto model = MLModel::load(folder);
    MLMultiArray x({2, 2}, Type::float32);
    for (int i = 0; i < 4; ++i) x.data<float>()[i] = float(i);
    const auto result = model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}}));
    const MLMultiArray y = *result->featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.dataType(), Type::float64);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y.data<double>()[i], 2.0 * i);
    // Removed at the end so that the registration does not outlive this test.
    NetworkRegistry::shared().remove("test.doubler");
    EXPECT_FALSE(NetworkRegistry::shared().contains("test.doubler"));
}

TEST(CompiledMLModelTest, AnAsyncPredictionYieldsTheRunsOutputOrItsFailure) {
    // A different key from the previous test's, so the two registrations never collide.
    NetworkRegistry::shared().add("test.doubler.async", [](const ModelManifest&, std::shared_ptr<const WeightFile>) {
        return std::make_unique<Doubler>();
    });
    auto folder = scratchFolder("doubler-async.mlmodelc");
    writeText(folder / "model.json", R"({"format":"velmorand.mlmodelc","formatVersion":1,"network":"test.doubler.async",
        "inputs":[{"name":"x","dataType":"float32","shape":[2,2]}],
        "outputs":[{"name":"y","dataType":"float32","shape":[4]}]})");
    const auto model = MLModel::load(folder);
    MLMultiArray x({2, 2}, Type::float32);
    for (int i = 0; i < 4; ++i) x.data<float>()[i] = float(i);
    // The input may be dropped by the caller: the run keeps it.
    auto pending = model->asyncPrediction(
        std::make_shared<MLDictionaryFeatureProvider>(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}})));
    // get() waits for the run; the inputs 0 to 3 come back doubled.
    const auto result = pending.get();
    EXPECT_EQ(result->featureValue("y")->multiArrayValue()->asFloatArray(), (std::vector<float>{0, 2, 4, 6}));

    // An empty provider makes the run fail, and the featureMissing error comes out of get() rather
    // than out of asyncPrediction.
    auto failing = model->asyncPrediction(std::make_shared<MLDictionaryFeatureProvider>());
    testsupport::expectThrown<MLError>([&] { failing.get(); },
                                       [](const MLError& error) { EXPECT_EQ(error.code(), MLErrorCode::featureMissing); },
                                       "no failure");
    NetworkRegistry::shared().remove("test.doubler.async");
}

}  // namespace
}  // namespace platform
