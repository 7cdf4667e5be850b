// Test support: writes an English-only speech model folder whose decoder
// emits the same short text for any audio, so the end-to-end tests can follow
// a real transcription into the editor without a trained model.
//
//   make-fixed-transcript-model TOKENIZER_FOLDER OUTPUT_FOLDER WORD...
//
// Each word must be one token of the vocabulary with its leading blank
// ("Ġhello"). The networks are tiny and almost all zero: attention and the
// encoder contribute nothing, and one MLP maps the current token to the next
// one of the chain <|notimestamps|> -> WORD... -> <|endoftext|> through the
// tied token embedding, with logits large enough that each step is certain.
//
// The tokenizer is copied beside the model; an English export without the
// timestamp tokens gets them appended (<|0.00|> ... <|30.00|> after
// <|notimestamps|>), as complete exports have them: without them the engine
// takes the unknown id for the first timestamp and finds no text.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/WeightFileWriter.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace {

namespace fs = std::filesystem;
using platform::WeightFileWriter;
using platform::WeightType;

constexpr int64_t kWidth = 64;
constexpr int64_t kVocabulary = platform::whisper::kEnglishOnlyVocabularySize;
// The residual stream's dimensions: "this token is link k" and "link k comes next".
constexpr int64_t kInputBase = 0;
constexpr int64_t kOutputBase = 32;

class Tensors {
  public:
    void zeros(const std::string& name, std::vector<int64_t> shape) {
        int64_t count = 1;
        for (const int64_t n : shape) count *= n;
        add(name, std::move(shape), std::vector<float>(std::size_t(count), 0.0f));
    }
    void add(const std::string& name, std::vector<int64_t> shape,
             const std::vector<float>& values) {
        writer_.add(name, std::move(shape), values, WeightType::float16);
    }
    void norm(const std::string& prefix, float gain = 1.0f) {
        add(prefix + ".weight", {kWidth}, std::vector<float>(kWidth, gain));
        zeros(prefix + ".bias", {kWidth});
    }
    void attention(const std::string& prefix) {
        zeros(prefix + ".k_proj.weight", {kWidth, kWidth});
        for (const char* projection : {".v_proj", ".q_proj", ".out_proj"}) {
            zeros(prefix + projection + ".weight", {kWidth, kWidth});
            zeros(prefix + projection + ".bias", {kWidth});
        }
        norm(prefix + "_layer_norm");
    }
    void write(const fs::path& path) const { writer_.write(path); }

  private:
    WeightFileWriter writer_;
};

// Not the ordered kind: its inserts search linearly, and the vocabulary has
// 50,000 entries.
using Json = nlohmann::json;

int64_t idOf(const Json& tokenizer, const std::string& token) {
    for (const auto& added : tokenizer.at("added_tokens")) {
        if (added.at("content") == token) return added.at("id").get<int64_t>();
    }
    const auto& vocabulary = tokenizer.at("model").at("vocab");
    if (const auto found = vocabulary.find(token); found != vocabulary.end())
        return found->get<int64_t>();
    throw std::runtime_error("the vocabulary has no token " + token);
}

void addTimestampTokens(Json& tokenizer) {
    auto& added = tokenizer.at("added_tokens");
    for (const auto& token : added) {
        if (token.at("content") == "<|0.00|>") return;
    }
    const int64_t first = idOf(tokenizer, "<|notimestamps|>") + 1;
    for (int64_t step = 0; first + step < kVocabulary; ++step) {
        char content[32];
        std::snprintf(content, sizeof content, "<|%.2f|>", double(step) * 0.02);
        added.push_back({{"id", first + step},
                         {"content", content},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    }
}

void writeCheckpoint(const fs::path& folder, const std::vector<int64_t>& chain) {
    fs::create_directories(folder);
    const int64_t links = int64_t(chain.size()) - 1;
    if (links > kOutputBase - kInputBase) throw std::runtime_error("too many words");
    std::ofstream(folder / "config.json") << nlohmann::json{{"d_model", kWidth},
                                                            {"encoder_layers", 1},
                                                            {"encoder_attention_heads", 1},
                                                            {"decoder_layers", 1},
                                                            {"decoder_attention_heads", 1},
                                                            {"num_mel_bins", 80},
                                                            {"vocab_size", kVocabulary},
                                                            {"max_source_positions", 1500},
                                                            {"max_target_positions", 448}}
                                                 .dump();
    Tensors tensors;
    tensors.zeros("model.encoder.conv1.weight", {kWidth, 80, 3});
    tensors.zeros("model.encoder.conv1.bias", {kWidth});
    tensors.zeros("model.encoder.conv2.weight", {kWidth, kWidth, 3});
    tensors.zeros("model.encoder.conv2.bias", {kWidth});
    tensors.zeros("model.encoder.embed_positions.weight", {1500, kWidth});
    tensors.attention("model.encoder.layers.0.self_attn");
    tensors.zeros("model.encoder.layers.0.fc1.weight", {4 * kWidth, kWidth});
    tensors.zeros("model.encoder.layers.0.fc1.bias", {4 * kWidth});
    tensors.zeros("model.encoder.layers.0.fc2.weight", {kWidth, 4 * kWidth});
    tensors.zeros("model.encoder.layers.0.fc2.bias", {kWidth});
    tensors.norm("model.encoder.layers.0.final_layer_norm");
    tensors.norm("model.encoder.layer_norm");

    // Token chain[k] carries "I am link k" (input dimension k) and, except
    // the first, "I am what follows link k-1" (output dimension k-1).
    std::vector<float> embedding(std::size_t(kVocabulary * kWidth), 0.0f);
    for (int64_t k = 0; k < int64_t(chain.size()); ++k) {
        float* row = embedding.data() + chain[std::size_t(k)] * kWidth;
        if (k < links) row[kInputBase + k] = 1.0f;
        if (k > 0) row[kOutputBase + k - 1] = 1.0f;
    }
    tensors.add("model.decoder.embed_tokens.weight", {kVocabulary, kWidth}, embedding);
    tensors.zeros("model.decoder.embed_positions.weight", {448, kWidth});
    const std::string layer = "model.decoder.layers.0.";
    tensors.attention(layer + "self_attn");
    tensors.attention(layer + "encoder_attn");
    // fc1 unit k fires (after the normalisation, well above 1) only when the
    // token is link k; fc2 writes "link k's successor" strongly.
    std::vector<float> fc1(std::size_t(4 * kWidth * kWidth), 0.0f),
        fc1Bias(std::size_t(4 * kWidth), 0.0f);
    std::vector<float> fc2(std::size_t(kWidth * 4 * kWidth), 0.0f);
    for (int64_t k = 0; k < links; ++k) {
        fc1[std::size_t(k * kWidth + kInputBase + k)] = 1.0f;
        fc1Bias[std::size_t(k)] = -1.0f;
        fc2[std::size_t((kOutputBase + k) * 4 * kWidth + k)] = 8.0f;
    }
    tensors.add(layer + "fc1.weight", {4 * kWidth, kWidth}, fc1);
    tensors.add(layer + "fc1.bias", {4 * kWidth}, fc1Bias);
    tensors.add(layer + "fc2.weight", {kWidth, 4 * kWidth}, fc2);
    tensors.zeros(layer + "fc2.bias", {kWidth});
    tensors.norm(layer + "final_layer_norm");
    // A strong final gain makes the successor's logit dwarf the rest of the
    // vocabulary (whose logits stay zero), so each step's probability is ~1.
    tensors.norm("model.decoder.layer_norm", 16.0f);
    tensors.write(folder / "model.safetensors");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: make-fixed-transcript-model TOKENIZER_FOLDER OUTPUT_FOLDER WORD...\n";
        return 2;
    }
    try {
        const fs::path tokenizerFolder = argv[1];
        const fs::path output = argv[2];
        Json tokenizer = Json::parse(std::ifstream(tokenizerFolder / "tokenizer.json"));
        std::vector<int64_t> chain{idOf(tokenizer, "<|notimestamps|>")};
        for (int i = 3; i < argc; ++i)
            chain.push_back(idOf(tokenizer, std::string("\xC4\xA0") + argv[i]));
        chain.push_back(idOf(tokenizer, "<|endoftext|>"));
        // The checkpoint sits inside the model folder, so the folder stays
        // whole when a hub serves it.
        writeCheckpoint(output / "checkpoint", chain);
        platform::whisper::writeWhisperModelFromCheckpoint(output / "checkpoint", output);
        addTimestampTokens(tokenizer);
        std::ofstream(output / "tokenizer.json") << tokenizer.dump();
        for (const char* file : {"tokenizer_config.json", "config.json"}) {
            fs::copy_file(tokenizerFolder / file, output / file,
                          fs::copy_options::overwrite_existing);
        }
    } catch (const std::exception& error) {
        std::cerr << "make-fixed-transcript-model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
