/*
 * Builds a folder of Whisper networks: a JSON manifest per network, plus safetensors weights that
 * are either drawn at random for a fixed model size or pointed at in an existing checkpoint.
 * Random weights come from one seeded engine shared by the encoder and decoder, so the same seed
 * and call order give the same files. The prefill step then loads the log-mel, encoder and decoder
 * networks just written, runs the decoder over a three-token prompt for every task and language,
 * and stores the resulting cache rows as a fourth network. The prefill must therefore run after
 * the other three are written.
 */
#include "platform/ml/whisper/WhisperModelGenerator.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/CompiledModel.h"
#include "platform/ml/MLError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/WeightFileWriter.h"
#include "platform/base/Float16.h"
#include "platform/ml/whisper/LogMelSpectrogram.h"
#include "platform/ml/whisper/WhisperNetworks.h"

namespace platform::whisper {

namespace {

using Type = MLMultiArrayDataType;

// A seeded 64-bit Mersenne Twister; tensors depend on the seed and on the order in which they are
// drawn.
class RandomWeights {
public:
    explicit RandomWeights(uint64_t seed) : engine_(seed) {}

    // Returns count draws from a normal distribution with the given mean and standard deviation.
    std::vector<float> normal(size_t count, double deviation, double mean = 0.0) {
        std::normal_distribution<float> distribution(static_cast<float>(mean), static_cast<float>(deviation));
        std::vector<float> values(count);
        for (float& value : values) value = distribution(engine_);
        return values;
    }

private:
    std::mt19937_64 engine_;
};

// Gathers named tensors into one weight file, each stored as float16 whatever precision it was
// drawn in.
class TensorSet {
public:
    TensorSet(RandomWeights& random) : random_(random) {}

    // Weights use a deviation of 1/sqrt(in), so each output keeps roughly unit scale; for example
    // in = 32 gives about 0.177. Biases use a small deviation of 0.02.
    void linear(const std::string& prefix, int64_t out, int64_t in, bool bias = true) {
        add(prefix + ".weight", {out, in}, random_.normal(size_t(out * in), 1.0 / std::sqrt(double(in))));
        if (bias) add(prefix + ".bias", {out}, random_.normal(size_t(out), 0.02));
    }
    // Scales are drawn around 1 and shifts around 0, so each layer norm starts close to a plain
    // normalisation.
    void norm(const std::string& prefix, int64_t width) {
        add(prefix + ".weight", {width}, random_.normal(size_t(width), 0.1, 1.0));
        add(prefix + ".bias", {width}, random_.normal(size_t(width), 0.02));
    }
    // One transformer block: self-attention, cross-attention (decoder), MLP.
    void block(const std::string& prefix, int64_t d, bool crossAttention) {
        // Encoder blocks get only self-attention; decoder blocks add an encoder_attn block with
        // the same four projections.
        std::vector<std::string> attentions = {"self_attn"};
        if (crossAttention) attentions.push_back("encoder_attn");
        for (const auto& attention : attentions) {
            // The key projections carry no bias, in line with the decoder's Layer, which keeps no
            // key bias.
            linear(prefix + attention + ".k_proj", d, d, false);
            linear(prefix + attention + ".v_proj", d, d);
            linear(prefix + attention + ".q_proj", d, d);
            linear(prefix + attention + ".out_proj", d, d);
            norm(prefix + attention + "_layer_norm", d);
        }
        // The MLP widens to 4d and back; for example d = 32 gives a hidden width of 128.
        linear(prefix + "fc1", 4 * d, d);
        linear(prefix + "fc2", d, 4 * d);
        norm(prefix + "final_layer_norm", d);
    }
    void add(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values) {
        writer_.add(name, std::move(shape), values, WeightType::float16);
    }
    RandomWeights& random() { return random_; }
    void write(const std::filesystem::path& path) const { writer_.write(path); }

private:
    RandomWeights& random_;
    WeightFileWriter writer_;
};

DeclaredFeature feature(std::string name, Type type, std::vector<int64_t> shape) {
    return DeclaredFeature{std::move(name), type, std::move(shape)};
}

// The stream is checked only after close(), so a failed final flush is still reported as an error.
void writeManifest(const std::filesystem::path& folder, const ModelManifest& manifest) {
    std::filesystem::create_directories(folder);
    const auto path = folder / ModelManifest::kFileName;
    std::ofstream stream(path, std::ios::trunc);
    stream << manifest.toJSON().dump(2) << "\n";
    stream.close();
    if (!stream) throw MLError(MLErrorCode::invalidModel, path.string() + ": cannot write");
}

// The audio context is fixed at 1500 encoder frames, not taken from dims.
nlohmann::json encoderParameters(const WhisperDimensions& dims) {
    return {{"n_mels", dims.melCount},
            {"n_audio_ctx", kAudioContext},
            {"n_audio_state", dims.audioState},
            {"n_audio_head", dims.audioHeads},
            {"n_audio_layer", dims.audioLayers}};
}

// Fills a [length x channels] table whose first half of each row holds sines and whose second half
// holds cosines. The frequencies fall geometrically from 1 down to 1/10000. For example, with
// channels = 32, half is 16, the increment is log(10000)/15 ≈ 0.614, and channel i has frequency
// exp(-0.614·i).
std::vector<float> sinusoids(int64_t length, int64_t channels) {
    std::vector<float> table(size_t(length * channels));
    const int64_t half = channels / 2;
    const double increment = std::log(10000.0) / double(half - 1);
    for (int64_t t = 0; t < length; ++t) {
        for (int64_t i = 0; i < half; ++i) {
            const double angle = double(t) * std::exp(-increment * double(i));
            table[size_t(t * channels + i)] = float(std::sin(angle));
            table[size_t(t * channels + half + i)] = float(std::cos(angle));
        }
    }
    return table;
}

// The log-mel weights are the mel filter bank kept in fp32, shaped [n_mels x 201], since
// kFrequencyBins is 400/2 + 1.
void writeLogMel(const std::filesystem::path& folder, const WhisperDimensions& dims) {
    ModelManifest manifest;
    manifest.network = std::string(kLogMelKind);
    manifest.weights = "weights.safetensors";
    manifest.shortDescription = "Whisper log-mel spectrogram";
    manifest.parameters() = {{"n_mels", dims.melCount}};
    manifest.inputs = {feature("audio", Type::float32, {kWindowSamples})};
    manifest.outputs = {feature("melspectrogram_features", Type::float16, {1, dims.melCount, 1, kMelFrames})};
    writeManifest(folder, manifest);
    WeightFileWriter writer;
    writer.add("mel_filters", {dims.melCount, kFrequencyBins}, LogMelSpectrogram::melFilterBank(dims.melCount),
               WeightType::float32);
    writer.write(folder / "weights.safetensors");
}

// The weights path is a parameter, so a checkpoint build can point the description at the
// checkpoint's own file instead of writing one.
void writeEncoderDescription(const std::filesystem::path& folder, const WhisperDimensions& dims,
                             const std::filesystem::path& weights) {
    ModelManifest manifest;
    manifest.network = std::string(kAudioEncoderKind);
    manifest.weights = weights;
    manifest.shortDescription = "Whisper audio encoder";
    manifest.parameters() = encoderParameters(dims);
    manifest.inputs = {feature("melspectrogram_features", Type::float16, {1, dims.melCount, 1, kMelFrames})};
    manifest.outputs = {feature("encoder_output_embeds", Type::float16, {1, dims.audioState, 1, kAudioContext})};
    writeManifest(folder, manifest);
}

// The deviation of conv1 follows its fan-in of n_mels·3; for example 80 mels give 1/sqrt(240),
// about 0.065.
void writeEncoder(const std::filesystem::path& folder, const WhisperDimensions& dims, RandomWeights& random) {
    const int64_t d = dims.audioState;
    writeEncoderDescription(folder, dims, "weights.safetensors");

    TensorSet tensors(random);
    tensors.add("model.encoder.conv1.weight", {d, dims.melCount, 3},
                random.normal(size_t(d * dims.melCount * 3), 1.0 / std::sqrt(double(dims.melCount * 3))));
    tensors.add("model.encoder.conv1.bias", {d}, random.normal(size_t(d), 0.02));
    tensors.add("model.encoder.conv2.weight", {d, d, 3}, random.normal(size_t(d * d * 3), 1.0 / std::sqrt(double(d * 3))));
    tensors.add("model.encoder.conv2.bias", {d}, random.normal(size_t(d), 0.02));
    // The encoder positions are the fixed sinusoid table; only the decoder's positions are random.
    tensors.add("model.encoder.embed_positions.weight", {kAudioContext, d}, sinusoids(kAudioContext, d));
    for (int64_t i = 0; i < dims.audioLayers; ++i) tensors.block("model.encoder.layers." + std::to_string(i) + ".", d, false);
    tensors.norm("model.encoder.layer_norm", d);
    tensors.write(folder / "weights.safetensors");
}

// For example, 4 layers of 6 heads yield the 12 pairs [2,0] through [3,5]. With a single layer,
// 1/2 is 0, so every head of layer 0 is chosen.
nlohmann::json defaultAlignmentHeads(const WhisperDimensions& dims) {
    // Without a trained model to pick them from, every head of the second
    // half of the layers, as checkpoints without a chosen list do.
    nlohmann::json heads = nlohmann::json::array();
    for (int64_t layer = dims.textLayers / 2; layer < dims.textLayers; ++layer) {
        for (int64_t head = 0; head < dims.textHeads; ++head) heads.push_back({layer, head});
    }
    return heads;
}

// e = layers·d is the row count of the stacked cache, with layer l on rows l·d onward; the toy
// size gives 2·32 = 64 rows. The cache length sets the slot count S of the cache and mask shapes.
void writeDecoderDescription(const std::filesystem::path& folder, const WhisperDimensions& dims, int64_t slots,
                             const std::filesystem::path& weights, const nlohmann::json& alignmentHeads) {
    const int64_t d = dims.textState, e = dims.textLayers * d;
    ModelManifest manifest;
    manifest.network = std::string(kTextDecoderKind);
    manifest.weights = weights;
    manifest.shortDescription = "Whisper text decoder, one token per call";
    manifest.parameters() = {{"n_vocab", dims.vocabularySize}, {"n_text_ctx", dims.textContext},
                           {"n_text_state", d},              {"n_text_head", dims.textHeads},
                           {"n_text_layer", dims.textLayers}, {"alignment_heads", alignmentHeads}};
    manifest.inputs = {feature("input_ids", Type::int32, {1}),
                       feature("cache_length", Type::int32, {1}),
                       feature("key_cache", Type::float16, {1, e, 1, slots}),
                       feature("value_cache", Type::float16, {1, e, 1, slots}),
                       feature("kv_cache_update_mask", Type::int32, {1, slots}),
                       feature("encoder_output_embeds", Type::float16, {1, dims.audioState, 1, kAudioContext}),
                       feature("decoder_key_padding_mask", Type::float16, {1, slots})};
    manifest.outputs = {feature("logits", Type::float16, {1, 1, dims.vocabularySize}),
                        feature("key_cache_updates", Type::float16, {1, e, 1, 1}),
                        feature("value_cache_updates", Type::float16, {1, e, 1, 1}),
                        feature("alignment_heads_weights", Type::float16, {1, kAudioContext})};
    writeManifest(folder, manifest);
}

// Token embeddings use a deviation of 1 and learned positions 0.1, with one row per text context
// position.
void writeDecoder(const std::filesystem::path& folder, const WhisperDimensions& dims, int64_t slots, RandomWeights& random) {
    const int64_t d = dims.textState;
    writeDecoderDescription(folder, dims, slots, "weights.safetensors", defaultAlignmentHeads(dims));

    TensorSet tensors(random);
    tensors.add("model.decoder.embed_tokens.weight", {dims.vocabularySize, d},
                random.normal(size_t(dims.vocabularySize * d), 1.0));
    tensors.add("model.decoder.embed_positions.weight", {dims.textContext, d},
                random.normal(size_t(dims.textContext * d), 0.1));
    for (int64_t i = 0; i < dims.textLayers; ++i) tensors.block("model.decoder.layers." + std::to_string(i) + ".", d, true);
    tensors.norm("model.decoder.layer_norm", d);
    tensors.write(folder / "weights.safetensors");
}

// Runs the decoder over [start of transcript, language, task] against the
// encoder output of a silent window for every (task, language) and keeps the
// cache rows it writes.
void writePrefill(const std::filesystem::path& root, const WhisperDimensions& dims, int64_t slots,
                  const WhisperTokenLayout& layout) {
    // Loads the networks from the folder, so the three descriptions and their weights must already
    // exist there.
    auto logMel = CompiledModel::load(root / "MelSpectrogram.mlmodelc");
    auto encoder = CompiledModel::load(root / "AudioEncoder.mlmodelc");
    auto decoder = CompiledModel::load(root / "TextDecoder.mlmodelc");
    // The prompt is three tokens long: start of transcript, language and task.
    const int64_t d = dims.textState, e = dims.textLayers * d, positions = 3;

    // A window of 480000 zero samples gives one encoder output, which every prompt attends to.
    std::vector<float> silence(size_t(kWindowSamples), 0.0f);
    std::vector<uint16_t> mel(size_t(dims.melCount * kMelFrames)), embeddings(size_t(d * kAudioContext));
    logMel->predict({{"audio", TensorView::contiguous(Type::float32, {kWindowSamples}, silence.data())}},
                    {{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims.melCount, 1, kMelFrames}, mel.data())}});
    encoder->predict({{"melspectrogram_features", TensorView::contiguous(Type::float16, {1, dims.melCount, 1, kMelFrames}, mel.data())}},
                     {{"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, d, 1, kAudioContext}, embeddings.data())}});

    // Each (task, language) pair owns e·3 values in each table, laid out
    // [task][language][row][position], as the prefill weights declare.
    const size_t block = size_t(e * positions);
    std::vector<uint16_t> keyTable(size_t(2 * layout.languageCount) * block), valueTable(keyTable.size());
    std::vector<uint16_t> keyCache(size_t(e * slots)), valueCache(keyCache.size());
    std::vector<int32_t> updateMask(static_cast<size_t>(slots));
    std::vector<uint16_t> paddingMask(static_cast<size_t>(slots));
    std::vector<uint16_t> logits(static_cast<size_t>(dims.vocabularySize)), keyUpdates(static_cast<size_t>(e)),
        valueUpdates(static_cast<size_t>(e));
    int32_t token = 0, position = 0;
    // Slots whose padding value is nonzero lie outside attention, so -10000 closes a slot and 0
    // opens it.
    const uint16_t closed = Float16(-10000.0f).bits();
    FeatureMap inputs = {
        {"input_ids", TensorView::contiguous(Type::int32, {1}, &token)},
        {"cache_length", TensorView::contiguous(Type::int32, {1}, &position)},
        {"key_cache", TensorView::contiguous(Type::float16, {1, e, 1, slots}, keyCache.data())},
        {"value_cache", TensorView::contiguous(Type::float16, {1, e, 1, slots}, valueCache.data())},
        {"kv_cache_update_mask", TensorView::contiguous(Type::int32, {1, slots}, updateMask.data())},
        {"encoder_output_embeds", TensorView::contiguous(Type::float16, {1, d, 1, kAudioContext}, embeddings.data(), 1)},
        {"decoder_key_padding_mask", TensorView::contiguous(Type::float16, {1, slots}, paddingMask.data())}};
    FeatureMap outputs = {
        {"logits", TensorView::contiguous(Type::float16, {1, 1, dims.vocabularySize}, logits.data())},
        {"key_cache_updates", TensorView::contiguous(Type::float16, {1, e, 1, 1}, keyUpdates.data())},
        {"value_cache_updates", TensorView::contiguous(Type::float16, {1, e, 1, 1}, valueUpdates.data())}};
    // Task 0 uses the transcribe token and task 1 uses translate; the table index
    // task·languageCount + language follows the same order.
    for (int64_t task = 0; task < 2; ++task) {
        for (int64_t language = 0; language < layout.languageCount; ++language) {
            const int64_t prompt[3] = {layout.startOfTranscript, layout.languageBegin + language,
                                       task == 0 ? layout.transcribe : layout.translate};
            // Closing every slot at the start of each prompt hides the cache entries left over
            // from the previous prompt. Those entries are then overwritten slot by slot.
            std::fill(paddingMask.begin(), paddingMask.end(), closed);
            for (int64_t p = 0; p < positions; ++p) {
                token = int32_t(prompt[p]);
                position = int32_t(p);
                // Only slot p receives the new key and value, and opening slot p lets the token
                // attend to itself and to the earlier prompt slots.
                std::fill(updateMask.begin(), updateMask.end(), 0);
                updateMask[size_t(p)] = 1;
                paddingMask[size_t(p)] = 0;
                decoder->predict(inputs, outputs);
                uint16_t* keyRows = keyTable.data() + size_t(task * layout.languageCount + language) * block;
                uint16_t* valueRows = valueTable.data() + size_t(task * layout.languageCount + language) * block;
                // Acting as the host, this copies the updates into column p of the running cache
                // so the next position sees them. It also copies them into column p of this
                // prompt's table block.
                for (int64_t row = 0; row < e; ++row) {
                    keyCache[size_t(row * slots + p)] = keyUpdates[size_t(row)];
                    valueCache[size_t(row * slots + p)] = valueUpdates[size_t(row)];
                    keyRows[size_t(row * positions + p)] = keyUpdates[size_t(row)];
                    valueRows[size_t(row * positions + p)] = valueUpdates[size_t(row)];
                }
            }
        }
    }

    // The prefill network maps a task and a language to the three cache columns of that prompt.
    const auto folder = root / "TextDecoderContextPrefill.mlmodelc";
    ModelManifest manifest;
    manifest.network = std::string(kDecoderPrefillKind);
    manifest.weights = "weights.safetensors";
    manifest.shortDescription = "Whisper decoder cache rows of the task and language prompt";
    manifest.parameters() = {{"language_token_begin", layout.languageBegin}, {"language_count", layout.languageCount}};
    manifest.inputs = {feature("task", Type::int32, {1}), feature("language", Type::int32, {1})};
    manifest.outputs = {feature("key_cache_prefill", Type::float16, {1, e, 1, positions}),
                        feature("value_cache_prefill", Type::float16, {1, e, 1, positions})};
    writeManifest(folder, manifest);
    WeightFileWriter writer;
    writer.addHalf("prefill.key_cache", {2, layout.languageCount, e, positions}, keyTable);
    writer.addHalf("prefill.value_cache", {2, layout.languageCount, e, positions}, valueTable);
    writer.write(folder / "weights.safetensors");
}

}  // namespace

// An unknown name gives nullopt rather than throwing.
std::optional<ModelSize> modelSizeNamed(std::string_view name) {
    if (name == "toy") return ModelSize::toy;
    if (name == "tiny") return ModelSize::tiny;
    if (name == "base") return ModelSize::base;
    if (name == "small") return ModelSize::small;
    return std::nullopt;
}

// The encoder and decoder share the same width, heads and layers at each size; for example tiny
// has 384/6 = 64 per head. The vocabulary size stays 0 for the caller to fill in.
WhisperDimensions dimensionsOf(ModelSize size) {
    WhisperDimensions dims;
    auto set = [&](int64_t state, int64_t heads, int64_t layers) {
        dims.audioState = dims.textState = state;
        dims.audioHeads = dims.textHeads = heads;
        dims.audioLayers = dims.textLayers = layers;
    };
    switch (size) {
        case ModelSize::toy: set(32, 2, 2); break;
        case ModelSize::tiny: set(384, 6, 4); break;
        case ModelSize::base: set(512, 8, 6); break;
        case ModelSize::small: set(768, 12, 12); break;
    }
    return dims;
}

// Special tokens follow the language block: with language tokens from languageBegin and 99
// languages, translate is languageBegin + 99 and transcribe is languageBegin + 100. A vocabulary
// of 51866 or more defaults to 100 languages.
WhisperTokenLayout WhisperTokenLayout::forVocabulary(int64_t vocabularySize, std::optional<int64_t> languageCount) {
    WhisperTokenLayout layout;
    if (vocabularySize == kEnglishOnlyVocabularySize) {
        // The English-only vocabulary has every special token one id lower.
        layout.startOfTranscript -= 1;
        layout.languageBegin -= 1;
    }
    layout.languageCount = languageCount.value_or(vocabularySize >= 51866 ? 100 : 99);
    layout.translate = layout.languageBegin + layout.languageCount;
    layout.transcribe = layout.translate + 1;
    return layout;
}

namespace {

// The vocabulary must contain the transcribe id, which is the highest special id here. The cache
// may not outrun the learned positions. Its lower bound of 4 covers the three prompt slots the
// prefill writes, plus one more slot.
void checkLayout(const WhisperDimensions& dims, const WhisperTokenLayout& layout, int64_t cacheLength) {
    if (layout.languageCount < 1) {
        throw MLError(MLErrorCode::invalidModel, "a model needs at least one language");
    }
    if (dims.vocabularySize <= layout.transcribe) {
        throw MLError(MLErrorCode::invalidModel,
                             "the vocabulary must hold the special tokens (at least " + std::to_string(layout.transcribe + 1) + ")");
    }
    if (cacheLength < 4 || cacheLength > dims.textContext) {
        throw MLError(MLErrorCode::invalidModel,
                      "the cache length must lie in [4, " + std::to_string(dims.textContext) + "]");
    }
}

// Both an unreadable file and a parse error become invalidModel with the path in the message.
nlohmann::json readJSON(const std::filesystem::path& path) {
    std::ifstream stream(path);
    if (!stream) throw MLError(MLErrorCode::invalidModel, path.string() + ": cannot read");
    try {
        return nlohmann::json::parse(stream);
    } catch (const nlohmann::json::exception&) {
        throw MLError(MLErrorCode::invalidModel, path.string() + ": not JSON");
    }
}

// Accepts only JSON integers in [1, 2^20 = 1048576]; a float such as 384.0, a string, or a missing
// key all throw.
int64_t positiveField(const nlohmann::json& config, const std::filesystem::path& path, const char* key) {
    const auto found = config.find(key);
    // Far above any real model, so that a hostile file cannot ask for
    // absurd allocations further on.
    constexpr int64_t kLargest = int64_t(1) << 20;
    if (found == config.end() || !found->is_number_integer() || found->get<int64_t>() < 1 ||
        found->get<int64_t>() > kLargest) {
        throw MLError(MLErrorCode::invalidModel, path.string() + ": missing or invalid field '" + key + "'");
    }
    return found->get<int64_t>();
}

// The path of `target` as written in a description inside `folder`.
std::filesystem::path pathFrom(const std::filesystem::path& folder, const std::filesystem::path& target) {
    const auto from = std::filesystem::weakly_canonical(std::filesystem::absolute(folder));
    const auto to = std::filesystem::weakly_canonical(std::filesystem::absolute(target));
    const auto relative = to.lexically_relative(from);
    return relative.empty() ? to : relative;
}

}  // namespace

// Reads the whole config.json as bytes and hands it to the parser, which uses the path only in
// error messages.
WhisperDimensions checkpointDimensions(const std::filesystem::path& checkpoint) {
    const auto path = checkpoint / "config.json";
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw MLError(MLErrorCode::invalidModel, path.string() + ": cannot read");
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return checkpointDimensions(text, path);
}

// The encoder and decoder share d_model. The source length must equal the fixed 1500 encoder
// frames, and both widths must split evenly across their heads.
WhisperDimensions checkpointDimensions(std::string_view configText, const std::filesystem::path& path) {
    nlohmann::json config;
    try {
        config = nlohmann::json::parse(configText);
    } catch (const nlohmann::json::exception&) {
        throw MLError(MLErrorCode::invalidModel, path.string() + ": not JSON");
    }
    if (!config.is_object()) throw MLError(MLErrorCode::invalidModel, path.string() + ": not a JSON object");
    WhisperDimensions dims;
    dims.audioState = dims.textState = positiveField(config, path, "d_model");
    dims.audioLayers = positiveField(config, path, "encoder_layers");
    dims.audioHeads = positiveField(config, path, "encoder_attention_heads");
    dims.textLayers = positiveField(config, path, "decoder_layers");
    dims.textHeads = positiveField(config, path, "decoder_attention_heads");
    dims.melCount = positiveField(config, path, "num_mel_bins");
    dims.vocabularySize = positiveField(config, path, "vocab_size");
    dims.textContext = positiveField(config, path, "max_target_positions");
    if (positiveField(config, path, "max_source_positions") != kAudioContext) {
        throw MLError(MLErrorCode::invalidModel,
                      path.string() + ": 'max_source_positions' must be " + std::to_string(kAudioContext));
    }
    if (dims.audioState % dims.audioHeads != 0 || dims.textState % dims.textHeads != 0) {
        throw MLError(MLErrorCode::invalidModel, path.string() + ": 'd_model' must be a multiple of the head counts");
    }
    return dims;
}

// No weights are copied: the encoder and decoder descriptions refer to the checkpoint's
// model.safetensors by a path relative to each network's folder. Alignment heads come from
// generation_config.json when it holds them, otherwise from the default list. A generation config
// that is not JSON throws, while one that is not an object is ignored.
void writeWhisperModelFromCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& folder,
                                     int64_t cacheLength) {
    const WhisperDimensions dims = checkpointDimensions(checkpoint);
    const WhisperTokenLayout layout = WhisperTokenLayout::forVocabulary(dims.vocabularySize);
    checkLayout(dims, layout, cacheLength);
    const auto weights = checkpoint / "model.safetensors";
    if (!std::filesystem::is_regular_file(weights)) {
        throw MLError(MLErrorCode::invalidModel, weights.string() + ": missing");
    }
    nlohmann::json heads = defaultAlignmentHeads(dims);
    const auto generation = checkpoint / "generation_config.json";
    if (std::filesystem::exists(generation)) {
        const auto config = readJSON(generation);
        if (config.is_object() && config.contains("alignment_heads")) heads = config["alignment_heads"];
    }
    std::filesystem::create_directories(folder);
    writeLogMel(folder / "MelSpectrogram.mlmodelc", dims);
    writeEncoderDescription(folder / "AudioEncoder.mlmodelc", dims, pathFrom(folder / "AudioEncoder.mlmodelc", weights));
    writeDecoderDescription(folder / "TextDecoder.mlmodelc", dims, cacheLength,
                            pathFrom(folder / "TextDecoder.mlmodelc", weights), heads);
    // Computing the prefill loads both networks over the checkpoint, which
    // checks every tensor's presence and shape.
    writePrefill(folder, dims, cacheLength, layout);
}

// Builds a model of a named size with random weights from options.seed. The vocabulary and cache
// length are checked before anything is written, and the prefill is skipped unless asked for.
void writeWhisperModel(const std::filesystem::path& folder, const GeneratorOptions& options) {
    WhisperDimensions dims = dimensionsOf(options.size);
    dims.vocabularySize = options.vocabularySize;
    const WhisperTokenLayout layout = WhisperTokenLayout::forVocabulary(options.vocabularySize, options.languageCount);
    checkLayout(dims, layout, options.cacheLength);
    std::filesystem::create_directories(folder);
    RandomWeights random(options.seed);
    writeLogMel(folder / "MelSpectrogram.mlmodelc", dims);
    writeEncoder(folder / "AudioEncoder.mlmodelc", dims, random);
    writeDecoder(folder / "TextDecoder.mlmodelc", dims, options.cacheLength, random);
    if (options.writePrefill) writePrefill(folder, dims, options.cacheLength, layout);
}

}  // namespace platform::whisper
