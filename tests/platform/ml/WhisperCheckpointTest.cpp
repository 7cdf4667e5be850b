// Model folders for a checkpoint in the published layout: a small checkpoint
// is written here (English-only vocabulary, toy width), converted by the
// make-whisper-model tool and run through the runtime.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unistd.h>
#include <string>

#include <nlohmann/json.hpp>

#include "DecoderHost.h"
#include "platform/base/Float16.h"
#include "platform/ml/CompiledModel.h"
#include "platform/ml/MLError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightFileWriter.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace platform::whisper {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Type = MLMultiArrayDataType;

// The width, layer and head counts are kept tiny so the tool and runtime finish quickly. The
// vocabulary is the English-only size, so every token id stepped later belongs to that vocabulary,
// and so does the expected language_token_begin of 50258.
constexpr int64_t kWidth = 32, kHeads = 2, kLayers = 2, kVocabulary = kEnglishOnlyVocabularySize;

// Only the width, layer, head and vocabulary fields follow the constants above. The 80 mel bins
// and the 1500 and 448 positions match the shapes writeCheckpointWeights writes: conv1 input
// channels and the two embed_positions tables. The faulty-checkpoint test edits a fresh copy of
// this object for each case.
nlohmann::json publishedConfig() {
    return {{"model_type", "whisper"},      {"d_model", kWidth},          {"encoder_layers", kLayers},
            {"decoder_layers", kLayers},    {"encoder_attention_heads", kHeads}, {"decoder_attention_heads", kHeads},
            {"num_mel_bins", 80},           {"vocab_size", kVocabulary},  {"max_source_positions", 1500},
            {"max_target_positions", 448},  {"decoder_start_token_id", 50257}};
}

// Every tensor a published checkpoint holds, with seeded values; `skip`
// leaves one out.
void writeCheckpointWeights(const fs::path& file, const std::string& skip = "") {
    // A fixed seed makes each call write identical values, so reruns and both tests see the same
    // checkpoint.
    std::mt19937 engine(3);
    WeightFileWriter writer;
    // Each tensor is drawn from a normal with the given mean and deviation and stored as float32.
    // Because a skipped name returns before drawing, it uses no random numbers, and every later
    // tensor gets different values than in a full write.
    auto add = [&](const std::string& name, std::vector<int64_t> shape, double deviation, double mean = 0.0) {
        if (name == skip) return;
        int64_t count = 1;
        // The element count is the product of the shape; for example, conv1 {32, 80, 3} gives 7680
        // floats.
        for (int64_t n : shape) count *= n;
        std::normal_distribution<float> normal{float(mean), float(deviation)};
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& v : values) v = normal(engine);
        writer.add(name, std::move(shape), values, WeightType::float32);
    };
    // Weights are [out x in] with deviation 1/sqrt(in), which is about 0.177 for the 32-wide
    // projections, so a unit-scale input yields outputs of roughly unit scale.
    auto linear = [&](const std::string& prefix, int64_t out, int64_t in, bool bias) {
        add(prefix + ".weight", {out, in}, 1.0 / std::sqrt(double(in)));
        if (bias) add(prefix + ".bias", {out}, 0.02);
    };
    // Norm gains are centred on 1.0 with a small spread, so normalised values keep roughly unit
    // scale.
    auto norm = [&](const std::string& prefix) {
        add(prefix + ".weight", {kWidth}, 0.1, 1.0);
        add(prefix + ".bias", {kWidth}, 0.02);
    };
    // Decoder blocks get both self_attn and encoder_attn, while encoder blocks get self_attn only.
    // In each attention, k_proj is written without a bias, and fc1 widens to four times the width
    // before fc2 narrows back.
    auto block = [&](const std::string& prefix, bool cross) {
        // The loop variable is a std::string, so the == test below compares text rather than
        // pointer values.
        for (std::string attention : {"self_attn", "encoder_attn"}) {
            if (attention == "encoder_attn" && !cross) continue;
            linear(prefix + attention + ".k_proj", kWidth, kWidth, false);
            linear(prefix + attention + ".v_proj", kWidth, kWidth, true);
            linear(prefix + attention + ".q_proj", kWidth, kWidth, true);
            linear(prefix + attention + ".out_proj", kWidth, kWidth, true);
            norm(prefix + attention + "_layer_norm");
        }
        linear(prefix + "fc1", 4 * kWidth, kWidth, true);
        linear(prefix + "fc2", kWidth, 4 * kWidth, true);
        norm(prefix + "final_layer_norm");
    };
    // Conv weights are [out, in, kernel 3]; conv1 reads the 80 mel bins and conv2 keeps the width.
    add("model.encoder.conv1.weight", {kWidth, 80, 3}, 0.1);
    add("model.encoder.conv1.bias", {kWidth}, 0.02);
    add("model.encoder.conv2.weight", {kWidth, kWidth, 3}, 0.1);
    add("model.encoder.conv2.bias", {kWidth}, 0.02);
    add("model.encoder.embed_positions.weight", {1500, kWidth}, 0.5);
    for (int64_t i = 0; i < kLayers; ++i) block("model.encoder.layers." + std::to_string(i) + ".", false);
    norm("model.encoder.layer_norm");
    // This is [vocabulary x width]; the reference decoder also uses this matrix as its output
    // projection.
    add("model.decoder.embed_tokens.weight", {kVocabulary, kWidth}, 1.0);
    add("model.decoder.embed_positions.weight", {448, kWidth}, 0.1);
    for (int64_t i = 0; i < kLayers; ++i) block("model.decoder.layers." + std::to_string(i) + ".", true);
    norm("model.decoder.layer_norm");
    writer.write(file);
}

// Each test gets its own folder named by process id and test name, so concurrent runs do not share
// files.
class WhisperCheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("velmorand-checkpoint-" + std::to_string(::getpid()) + "-" + test->name());
        // Clearing first discards leftovers from an earlier run that stopped before TearDown.
        fs::remove_all(root_);
        fs::create_directories(root_ / "checkpoint");
    }
    // TearDown removes whatever root_ names at the end. The first test points root_ at the renamed
    // folder, so cleanup follows the move.
    void TearDown() override { fs::remove_all(root_); }

    fs::path checkpoint() const { return root_ / "checkpoint"; }
    // Each call overwrites config.json. The temporary stream closes at the end of the statement,
    // so the file is complete before the tool reads it.
    void writeConfig(const nlohmann::json& config) const {
        std::ofstream(checkpoint() / "config.json") << config.dump(2);
    }

    fs::path root_;
};

// This returns the message of an MLError, which must also carry invalidModel. Any other exception
// type escapes and fails the test. If nothing is thrown, a failure is recorded and the empty
// string returned also fails the caller's HasSubstr check.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MLError& error) {
        EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
        return error.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST_F(WhisperCheckpointTest, ToolWritesFoldersThatPointAtTheCheckpointAndRun) {
    writeConfig(publishedConfig());
    writeCheckpointWeights(checkpoint() / "model.safetensors");
    // The alignment heads given here are expected again, unchanged, among the decoder manifest's
    // parameters.
    std::ofstream(checkpoint() / "generation_config.json") << R"({"alignment_heads": [[1, 0]]})";

    const auto out = root_ / "variant";
    // The tool runs as a separate process with every path quoted. Both stdout and stderr go to
    // run.txt so a failure can show them.
    const std::string command = std::string("\"") + VELMORAND_BINARY_DIR + "/bin/make-whisper-model\" --from-checkpoint \"" +
                                checkpoint().string() + "\" --run-window \"" + out.string() + "\" > \"" +
                                (root_ / "run.txt").string() + "\" 2>&1";
    // On a non-zero exit, the captured tool output is printed with the failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(root_ / "run.txt").rdbuf();

    // The encoder and decoder use the checkpoint's file in place, by a path
    // relative to their folder, so the pair can move together.
    for (const char* name : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        const auto manifest = ModelManifest::load(out / name);
        ASSERT_TRUE(manifest.weights.has_value());
        EXPECT_TRUE(manifest.weights->is_relative()) << *manifest.weights;
        EXPECT_TRUE(fs::equivalent(out / name / *manifest.weights, checkpoint() / "model.safetensors"));
        // Exactly one entry per folder means the weights are referenced from the checkpoint and
        // not copied in.
        EXPECT_EQ(std::distance(fs::directory_iterator(out / name), fs::directory_iterator()), 1) << name;
    }
    const auto decoderManifest = ModelManifest::load(out / "TextDecoder.mlmodelc");
    EXPECT_EQ(decoderManifest.integerParameter("n_vocab"), kVocabulary);
    EXPECT_EQ(decoderManifest.parameters()["alignment_heads"], nlohmann::json::parse("[[1, 0]]"));
    EXPECT_EQ(ModelManifest::load(out / "TextDecoderContextPrefill.mlmodelc").integerParameter("language_token_begin"),
              50258);

    // The whole root moves, so the checkpoint and variant keep their relative positions. root_
    // follows so that TearDown removes the moved folder. Loading from the new place shows the
    // relative weight paths still resolve.
    fs::rename(root_, root_.string() + "-moved");
    root_ = root_.string() + "-moved";
    const auto moved = root_ / "variant";

    // The prefill rows of (transcribe, English) are the decoder's rows over
    // the English-only prompt <|startoftranscript|><|en|><|transcribe|>.
    auto logMel = CompiledModel::load(moved / "MelSpectrogram.mlmodelc");
    auto encoder = CompiledModel::load(moved / "AudioEncoder.mlmodelc");
    auto decoder = CompiledModel::load(moved / "TextDecoder.mlmodelc");
    auto prefill = CompiledModel::load(moved / "TextDecoderContextPrefill.mlmodelc");
    // A window of silence runs through log-mel and the encoder to give the decoder real encoder
    // output.
    std::vector<float> silence(static_cast<size_t>(kWindowSamples), 0.0f);
    std::vector<uint16_t> mel(static_cast<size_t>(80 * kMelFrames)), embeddings(static_cast<size_t>(kWidth * kAudioContext));
    logMel->predict({{"audio", TensorView::contiguous(Type::float32, {kWindowSamples}, silence.data())}},
                    {{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, 80, 1, kMelFrames}, mel.data())}});
    encoder->predict({{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, 80, 1, kMelFrames}, mel.data())}},
                     {{"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, kWidth, 1, kAudioContext}, embeddings.data())}});
    std::vector<float> encoderOutput(embeddings.size());
    // The encoder emits fp16 bits, and DecoderHost is given floats.
    for (size_t i = 0; i < embeddings.size(); ++i) encoderOutput[i] = Float16::fromBits(embeddings[i]).toFloat();

    // The dimensions are read back from the same checkpoint, so the host's buffer sizes match what
    // the tool converted.
    WhisperDimensions dims = checkpointDimensions(checkpoint());
    DecoderHost host(dims, 224, encoderOutput, 7);
    // These three steps write cache slots 0, 1 and 2 with the prompt tokens named above.
    host.step(*decoder, 50257, 0);
    host.step(*decoder, 50258, 1);
    host.step(*decoder, 50358, 2);
    // Task 0 with language 50258 asks prefill for the same prompt the host just stepped.
    int32_t task = 0, language = 50258;
    const int64_t e = host.e;
    std::vector<uint16_t> keys(static_cast<size_t>(e * 3)), values(static_cast<size_t>(e * 3));
    prefill->predict({{"task", TensorView::contiguous(Type::int32, {1}, &task)},
                      {"language", TensorView::contiguous(Type::int32, {1}, &language)}},
                     {{"key_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, keys.data())},
                      {"value_cache_prefill", TensorView::contiguous(Type::float16, {1, e, 1, 3}, values.data())}});
    // The match is bitwise. Host caches hold 224 slots per row, while prefill holds 3; for
    // example, row 2, slot 1 is element 449 in the host and element 7 in the prefill output.
    for (int64_t row = 0; row < e; ++row) {
        for (int64_t p = 0; p < 3; ++p) {
            ASSERT_EQ(keys[size_t(row * 3 + p)], host.keyCache[size_t(row * 224 + p)]) << row << "," << p;
            ASSERT_EQ(values[size_t(row * 3 + p)], host.valueCache[size_t(row * 224 + p)]) << row << "," << p;
        }
    }
    // This step at position 3 builds on the prompt, and every logit it produces must be a finite
    // half.
    host.step(*decoder, 50362, 3);  // <|notimestamps|> of the English-only vocabulary
    for (uint16_t logit : host.logits) ASSERT_TRUE(Float16::fromBits(logit).isFinite());
}

TEST_F(WhisperCheckpointTest, FaultyCheckpointsNameTheFileAndTheField) {
    const auto out = root_ / "variant";
    // The weights are written once, minus one cross-attention key. The config cases can only
    // produce their messages if config.json is checked before tensors are looked up; the last
    // case, with an untouched config, reaches the tensor check.
    writeCheckpointWeights(checkpoint() / "model.safetensors", "model.decoder.layers.1.encoder_attn.k_proj.weight");
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        std::string expected;
    };
    // Here 3 does not divide the width 32. A vocabulary of 50000 is smaller than special ids such
    // as 50257.
    const std::vector<Case> cases = {
        {"a field is missing", [](nlohmann::json& c) { c.erase("decoder_layers"); },
         "config.json: missing or invalid field 'decoder_layers'"},
        {"a field is not a number", [](nlohmann::json& c) { c["d_model"] = "384"; },
         "config.json: missing or invalid field 'd_model'"},
        {"another audio length", [](nlohmann::json& c) { c["max_source_positions"] = 750; },
         "config.json: 'max_source_positions' must be 1500"},
        {"heads do not divide the width", [](nlohmann::json& c) { c["encoder_attention_heads"] = 3; },
         "config.json: 'd_model' must be a multiple of the head counts"},
        {"a vocabulary without the special tokens", [](nlohmann::json& c) { c["vocab_size"] = 50000; },
         "the vocabulary must hold the special tokens"},
        {"a tensor is missing", [](nlohmann::json&) {},
         "model.safetensors: missing tensor 'model.decoder.layers.1.encoder_attn.k_proj.weight'"},
    };
    // Each case starts from a fresh published config, so exactly one field is wrong at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = publishedConfig();
        c.change(config);
        writeConfig(config);
        EXPECT_THAT(messageOf([&] { writeWhisperModelFromCheckpoint(checkpoint(), out); }), HasSubstr(c.expected));
    }
    // The error with the config present and the weights missing names the weights file. The error
    // once config.json is also gone names the config, so config.json is expected to be read first.
    fs::remove(checkpoint() / "model.safetensors");
    writeConfig(publishedConfig());
    EXPECT_THAT(messageOf([&] { writeWhisperModelFromCheckpoint(checkpoint(), out); }),
                HasSubstr("model.safetensors: missing"));
    fs::remove(checkpoint() / "config.json");
    EXPECT_THAT(messageOf([&] { writeWhisperModelFromCheckpoint(checkpoint(), out); }),
                HasSubstr("config.json: cannot read"));
}

}  // namespace
}  // namespace platform::whisper
