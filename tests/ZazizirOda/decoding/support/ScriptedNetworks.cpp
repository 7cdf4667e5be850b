/*
 * Builds fake text decoder and prefill models that load through the platform's network registry.
 * Each model writes a manifest naming a registered kind into a fresh temp folder, and the
 * registry's factory builds the matching network when that folder is loaded. The decoder network
 * finds its test-owned State by the manifest's script name, runs the DecoderScript on each predict
 * and records the call. Tokens travel through the key and value caches as slot encodings, so
 * readCall rebuilds the fed prefix from cache contents alone, and decodeSlot lets tests read those
 * caches.
 */
#include "ScriptedNetworks.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/Float16.h"
#include "platform/ml/MLError.h"
#include "platform/ml/ModelManifest.h"
#include "platform/ml/NetworkRegistry.h"

namespace velmorand_test {

using platform::DeclaredFeature;
using platform::Float16;
using platform::MLError;
using platform::MLErrorCode;
using platform::TensorView;
using Type = platform::MLMultiArrayDataType;

// These kind strings are written into each manifest, and registerKinds binds the same strings to
// the factories.
constexpr std::string_view kDecoderKind = "velmorand_test.scripted_text_decoder";
constexpr std::string_view kPrefillKind = "velmorand_test.scripted_decoder_prefill";

// Shared by the model and every network loaded from it. The mutex guards calls only, since shape
// and script are set before the state is published.
struct ScriptedDecoderModel::State {
    ScriptedDecoderShape shape;
    DecoderScript script;
    mutable std::mutex mutex;
    std::vector<ScriptedCall> calls;
};

namespace {

std::mutex& scriptsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Maps script names to States. Entries are weak, so the table never keeps a destroyed model's
// State alive.
std::map<std::string, std::weak_ptr<ScriptedDecoderModel::State>>& scripts() {
    static std::map<std::string, std::weak_ptr<ScriptedDecoderModel::State>> table;
    return table;
}

std::filesystem::path freshFolder(const char* kind) {
    static std::atomic<int> counter{0};
    // The process id and a per-process counter keep apart the folders of parallel test processes
    // and of several models in one process.
    auto root = std::filesystem::temp_directory_path() /
                ("velmorand-" + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root);
    return root;
}

void writeManifest(const std::filesystem::path& folder, const platform::ModelManifest& manifest) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "model.json") << manifest.toJSON().dump(2) << "\n";
}

// Element `index` (all axes) of a view, through its strides.
std::int64_t elementOffset(const TensorView& view, std::initializer_list<std::int64_t> index) {
    // Sums index times stride over the listed axes. Example: index {0, 2, 0, 5} with strides {S0,
    // S1, S2, S3} gives 2*S1 + 5*S3.
    std::int64_t offset = 0, axis = 0;
    for (std::int64_t i : index) offset += i * view.strides[static_cast<std::size_t>(axis++)];
    return offset;
}

float halfAt(const TensorView& view, std::int64_t offset) { return Float16::fromBits(view.as<std::uint16_t>()[offset]).toFloat(); }
void setHalf(const TensorView& view, std::int64_t offset, float value) { view.as<std::uint16_t>()[offset] = Float16(value).bits(); }

// Writes a token's slot encoding into channel rows 0..2 of a [1, E, 1, k]
// view at position `slot`; the other rows get 0.
void encodeSlot(const TensorView& keys, const TensorView& values, std::int64_t slot, std::int64_t token,
                std::int64_t position) {
    // Row 0 holds token / kScriptedIdBase, row 1 the remainder and row 2 the position plus one.
    // Example with base B: token 3B + 7 at position 4 stores 3, 7 and 5.
    const float channels[3] = {float(token / kScriptedIdBase), float(token % kScriptedIdBase), float(position + 1)};
    for (std::int64_t row = 0; row < keys.shape[1]; ++row) {
        const float key = row < 3 ? channels[row] : 0.0f;
        setHalf(keys, elementOffset(keys, {0, row, 0, slot}), key);
        // Values hold -(key + 1), so a reader can check that a slot's key and value came from the
        // same write.
        setHalf(values, elementOffset(values, {0, row, 0, slot}), -(key + 1.0f));
    }
}

class ScriptedDecoderNetwork final : public platform::Network {
public:
    explicit ScriptedDecoderNetwork(std::shared_ptr<ScriptedDecoderModel::State> state) : state_(std::move(state)) {}

    void predict(const platform::FeatureMap& inputs, const platform::FeatureMap& outputs) override {
        // The call is read before the script runs and recorded after it, so the script never runs
        // while the state's mutex is held.
        const ScriptedCall call = readCall(inputs);
        const ScriptedAnswer answer = state_->script(call, platform::feature(inputs, "encoder_output_embeds"));
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.push_back(call);
        }
        writeLogits(platform::feature(outputs, "logits"), answer);
        // The single new cache entry encodes the fed token at position cacheLength. It is written
        // to slot 0 of the one-slot update outputs.
        encodeSlot(platform::feature(outputs, "key_cache_updates"), platform::feature(outputs, "value_cache_updates"), 0,
                   call.fedToken, call.cacheLength);
        // Alignment is written only when the caller passes that output.
        if (const auto found = outputs.find("alignment_heads_weights"); found != outputs.end()) {
            writeAlignment(found->second, answer, call.cacheLength);
        }
    }

private:
    ScriptedCall readCall(const platform::FeatureMap& inputs) const {
        ScriptedCall call;
        call.fedToken = platform::feature(inputs, "input_ids").as<std::int32_t>()[0];
        call.cacheLength = platform::feature(inputs, "cache_length").as<std::int32_t>()[0];
        const TensorView& update = platform::feature(inputs, "kv_cache_update_mask");
        const TensorView& padding = platform::feature(inputs, "decoder_key_padding_mask");
        const TensorView& keys = platform::feature(inputs, "key_cache");
        const TensorView& values = platform::feature(inputs, "value_cache");
        // The slot count comes from the update mask's second axis and is used to index the padding
        // mask as well.
        const std::int64_t slots = update.shape[1];
        // Exactly one slot may have a nonzero update mask; if none or several do, predictionFailed
        // is thrown.
        for (std::int64_t s = 0; s < slots; ++s) {
            if (update.as<std::int32_t>()[elementOffset(update, {0, s})] == 0) continue;
            if (call.updateSlot >= 0) throw MLError(MLErrorCode::predictionFailed, "scripted decoder: two update slots");
            call.updateSlot = s;
        }
        if (call.updateSlot < 0) throw MLError(MLErrorCode::predictionFailed, "scripted decoder: no update slot");
        // Tokens outside 0..vocabulary-1 are rejected before they reach the script.
        if (call.fedToken < 0 || call.fedToken >= state_->shape.vocabulary) {
            throw MLError(MLErrorCode::predictionFailed, "scripted decoder: token outside the vocabulary");
        }
        // A slot is open when its padding value is 0. Open slots other than the update slot are
        // decoded, in slot order, into prefix and slotPositions.
        for (std::int64_t s = 0; s < slots; ++s) {
            if (halfAt(padding, elementOffset(padding, {0, s})) != 0.0f) continue;
            call.openSlots.push_back(s);
            if (s == call.updateSlot) continue;
            float channel[3], value[3];
            for (std::int64_t row = 0; row < 3; ++row) {
                channel[row] = halfAt(keys, elementOffset(keys, {0, row, 0, s}));
                value[row] = halfAt(values, elementOffset(values, {0, row, 0, s}));
                // Any row whose value is not -(key + 1) sets valuesMatchKeys to false for the
                // whole call.
                if (value[row] != -(channel[row] + 1.0f)) call.valuesMatchKeys = false;
            }
            call.prefix.push_back(std::int64_t(channel[0]) * kScriptedIdBase + std::int64_t(channel[1]));
            call.slotPositions.push_back(std::int64_t(channel[2]) - 1);
        }
        // The fed token comes last, so prefix.size() is one more than the number of decoded cache
        // slots.
        call.prefix.push_back(call.fedToken);
        return call;
    }

    static void writeLogits(const TensorView& logits, const ScriptedAnswer& answer) {
        const std::int64_t vocabulary = logits.shape[2];
        auto* data = logits.as<std::uint16_t>();
        // Every vocabulary entry starts at answer.floor, then listed tokens overwrite theirs;
        // tokens outside the vocabulary are skipped. Example: floor -100 with logits {{5, 10}}
        // gives 10 at token 5 and -100 everywhere else.
        const std::uint16_t floor = Float16(answer.floor).bits();
        for (std::int64_t t = 0; t < vocabulary; ++t) data[t * logits.strides[2]] = floor;
        for (const auto& [token, score] : answer.logits) {
            if (token >= 0 && token < vocabulary) data[token * logits.strides[2]] = Float16(score).bits();
        }
    }

    static void writeAlignment(const TensorView& alignment, const ScriptedAnswer& answer, std::int64_t cacheLength) {
        const std::int64_t frames = alignment.shape[1];
        for (std::int64_t f = 0; f < frames; ++f) {
            // The default row is one-hot at cacheLength, clamped to the last frame. Entries the
            // answer provides replace it, and frames beyond a shorter answer row keep the default.
            // Example: cacheLength 2000 with 1500 frames puts the 1 at frame 1499.
            float value = f == std::min(cacheLength, frames - 1) ? 1.0f : 0.0f;
            if (answer.alignment && f < static_cast<std::int64_t>(answer.alignment->size())) value = (*answer.alignment)[f];
            setHalf(alignment, elementOffset(alignment, {0, f}), value);
        }
    }

    std::shared_ptr<ScriptedDecoderModel::State> state_;
};

class ScriptedPrefillNetwork final : public platform::Network {
public:
    ScriptedPrefillNetwork(std::int64_t startOfTranscript, std::int64_t transcribe, std::int64_t translate)
        : startOfTranscript_(startOfTranscript), transcribe_(transcribe), translate_(translate) {}

    void predict(const platform::FeatureMap& inputs, const platform::FeatureMap& outputs) override {
        // Task 0 selects the transcribe token; any other value selects translate.
        const std::int64_t task = platform::feature(inputs, "task").as<std::int32_t>()[0];
        const std::int64_t language = platform::feature(inputs, "language").as<std::int32_t>()[0];
        const std::int64_t prompt[3] = {startOfTranscript_, language, task == 0 ? transcribe_ : translate_};
        const TensorView& keys = platform::feature(outputs, "key_cache_prefill");
        const TensorView& values = platform::feature(outputs, "value_cache_prefill");
        // Slots 0..2 receive start of transcript, language and task token. Every later slot
        // encodes token 0, each with its own slot index as position.
        for (std::int64_t slot = 0; slot < keys.shape[3]; ++slot) {
            encodeSlot(keys, values, slot, slot < 3 ? prompt[slot] : 0, slot);
        }
    }

private:
    std::int64_t startOfTranscript_, transcribe_, translate_;
};

void registerKinds() {
    // Registration happens once per process, however many models are built.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = platform::NetworkRegistry::shared();
        registry.add(std::string(kDecoderKind), [](const platform::ModelManifest& manifest, auto) {
            // Resolves the manifest's script name to a live State. Once the model is destroyed,
            // its name is erased and loading throws invalidModel.
            const std::string name = manifest.parameters().at("script").get<std::string>();
            std::lock_guard lock(scriptsMutex());
            auto state = scripts()[name].lock();
            if (!state) throw MLError(MLErrorCode::invalidModel, "no script named " + name);
            return std::unique_ptr<platform::Network>(new ScriptedDecoderNetwork(std::move(state)));
        });
        registry.add(std::string(kPrefillKind), [](const platform::ModelManifest& manifest, auto) {
            return std::unique_ptr<platform::Network>(new ScriptedPrefillNetwork(
                manifest.integerParameter("start_of_transcript"), manifest.integerParameter("transcribe"),
                manifest.integerParameter("translate")));
        });
    });
}

}  // namespace

ScriptedDecoderModel::ScriptedDecoderModel(ScriptedDecoderShape shape, DecoderScript script)
    : shape_(shape), root_(freshFolder("scripted-decoder")), folder_(root_ / "TextDecoder.mlmodelc") {
    // Kinds are registered before the manifest is written, so a later load can find the factory.
    registerKinds();
    state_ = std::make_shared<State>();
    state_->shape = shape;
    state_->script = std::move(script);
    // freshFolder makes the folder name unique, so it also serves as the script name.
    name_ = root_.filename().string();
    {
        std::lock_guard lock(scriptsMutex());
        // Published before the manifest is written, so the factory can find this State as soon as
        // the folder loads.
        scripts()[name_] = state_;
    }
    const std::int64_t e = shape.embedDim, s = shape.cacheLength;
    platform::ModelManifest manifest;
    manifest.network = std::string(kDecoderKind);
    manifest.parameters() = {{"script", name_}};
    manifest.inputs = {DeclaredFeature{"input_ids", Type::int32, {1}},
                       DeclaredFeature{"cache_length", Type::int32, {1}},
                       DeclaredFeature{"key_cache", Type::float16, {1, e, 1, s}},
                       DeclaredFeature{"value_cache", Type::float16, {1, e, 1, s}},
                       DeclaredFeature{"kv_cache_update_mask", Type::int32, {1, s}},
                       DeclaredFeature{"encoder_output_embeds", Type::float16, {1, shape.encoderWidth, 1, shape.encoderFrames}},
                       DeclaredFeature{"decoder_key_padding_mask", Type::float16, {1, s}}};
    manifest.outputs = {DeclaredFeature{"logits", Type::float16, {1, 1, shape.vocabulary}},
                        DeclaredFeature{"key_cache_updates", Type::float16, {1, e, 1, 1}},
                        DeclaredFeature{"value_cache_updates", Type::float16, {1, e, 1, 1}}};
    if (shape.alignment) {
        manifest.outputs.push_back(DeclaredFeature{"alignment_heads_weights", Type::float16, {1, shape.encoderFrames}});
    }
    // Each listed name removes that input from the declared inputs.
    for (const std::string& name : shape.undeclaredInputs) {
        std::erase_if(manifest.inputs, [&](const DeclaredFeature& feature) { return feature.name == name; });
    }
    // Declares key_cache with only two axes, [1, e].
    if (shape.twoAxisKeyCache) {
        for (auto& feature : manifest.inputs) {
            if (feature.name == "key_cache") feature.shape = {1, e};
        }
    }
    writeManifest(folder_, manifest);
}

ScriptedDecoderModel::~ScriptedDecoderModel() {
    {
        // The name is removed first so no new network can attach. The folder is then deleted with
        // errors ignored, so the destructor doesn't throw.
        std::lock_guard lock(scriptsMutex());
        scripts().erase(name_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Each load goes through the registry and builds a new network that shares this model's State.
std::shared_ptr<platform::MLModel> ScriptedDecoderModel::load() const { return platform::MLModel::load(folder_); }

// Returns a copy of the calls recorded so far, in the order predict recorded them.
std::vector<ScriptedCall> ScriptedDecoderModel::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void ScriptedDecoderModel::clearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

// Returns a new array shaped like the declared encoder_output_embeds input.
platform::MLMultiArray ScriptedDecoderModel::encoderOutput() const {
    return platform::MLMultiArray({1, shape_.encoderWidth, 1, shape_.encoderFrames}, Type::float16);
}

ScriptedPrefillModel::ScriptedPrefillModel(std::int64_t embedDim, std::int64_t positions,
                                           std::int64_t startOfTranscript, std::int64_t transcribeToken,
                                           std::int64_t translateToken)
    : root_(freshFolder("scripted-prefill")), folder_(root_ / "TextDecoderContextPrefill.mlmodelc") {
    registerKinds();
    platform::ModelManifest manifest;
    manifest.network = std::string(kPrefillKind);
    // Prompt tokens are stored as manifest parameters and read back by the registered factory.
    manifest.parameters() = {{"start_of_transcript", startOfTranscript},
                           {"transcribe", transcribeToken},
                           {"translate", translateToken}};
    manifest.inputs = {DeclaredFeature{"task", Type::int32, {1}}, DeclaredFeature{"language", Type::int32, {1}}};
    // With fewer than three positions, only the first prompt tokens are written.
    manifest.outputs = {DeclaredFeature{"key_cache_prefill", Type::float16, {1, embedDim, 1, positions}},
                        DeclaredFeature{"value_cache_prefill", Type::float16, {1, embedDim, 1, positions}}};
    writeManifest(folder_, manifest);
}

ScriptedPrefillModel::~ScriptedPrefillModel() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::shared_ptr<platform::MLModel> ScriptedPrefillModel::load() const { return platform::MLModel::load(folder_); }

DecodedSlot decodeSlot(const platform::MLMultiArray& keyCache, const platform::MLMultiArray& valueCache,
                       std::int64_t slot) {
    // Inverse of encodeSlot on whole cache arrays. It rebuilds token and position from rows 0..2
    // and reports whether every value row equals -(key + 1).
    float key[3];
    bool matches = true;
    for (std::int64_t row = 0; row < 3; ++row) {
        key[row] = keyCache.at<Float16>({0, row, 0, slot}).toFloat();
        if (valueCache.at<Float16>({0, row, 0, slot}).toFloat() != -(key[row] + 1.0f)) matches = false;
    }
    return {std::int64_t(key[0]) * kScriptedIdBase + std::int64_t(key[1]), std::int64_t(key[2]) - 1, matches};
}

}  // namespace velmorand_test
