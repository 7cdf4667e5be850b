/*
 * Serves the decoder's prompt cache rows by table lookup. predict checks the task and language
 * inputs, turns them into a block index, then copies that block of the stored key table and of the
 * value table into the two outputs, widening to float and converting back to each output's type.
 * make checks the declared features and reads the block extents and language range from the
 * manifest. The constructor looks both tables up by name and by the shape those extents give.
 */
#include "platform/ml/whisper/DecoderPrefillNetwork.h"

#include <cstring>

#include "platform/ml/MLError.h"
#include "platform/ml/TensorCopy.h"

namespace platform::whisper {

DecoderPrefillNetwork::DecoderPrefillNetwork(std::shared_ptr<const WeightFile> weights, int64_t languageBegin,
                                             int64_t languageCount, int64_t rows, int64_t positions, std::string sourceName)
    : weights_(std::move(weights)),
      languageBegin_(languageBegin),
      languageCount_(languageCount),
      rows_(rows),
      positions_(positions),
      sourceName_(std::move(sourceName)) {
    // Axis 0 is the task (0 transcribe, 1 translate) and axis 1 the language index counted from
    // languageBegin. Each [rows x positions] block holds one prompt's cache rows.
    const std::initializer_list<int64_t> shape = {2, languageCount, rows, positions};
    keys_ = &weights_->tensor("prefill.key_cache", shape);
    values_ = &weights_->tensor("prefill.value_cache", shape);
}

void DecoderPrefillNetwork::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    const int32_t task = feature(inputs, "task").as<const int32_t>()[0];
    const int32_t language = feature(inputs, "language").as<const int32_t>()[0];
    if (task != 0 && task != 1) {
        throw MLError(MLErrorCode::predictionFailed,
                             sourceName_ + ": task " + std::to_string(task) + " is neither 0 (transcribe) nor 1 (translate)");
    }
    // Language ids must be contiguous from languageBegin: with languageBegin 100 and languageCount
    // 3, only ids 100, 101 and 102 pass, as indices 0 to 2.
    const int64_t index = int64_t(language) - languageBegin_;
    if (index < 0 || index >= languageCount_) {
        throw MLError(MLErrorCode::predictionFailed,
                             sourceName_ + ": language " + std::to_string(language) + " is not a language token of this model");
    }
    const int64_t block = rows_ * positions_;
    // Blocks are laid out task-major. With 3 languages, task 1 and index 2 start at (1 * 3 + 2) *
    // block, the sixth block.
    const int64_t offset = (int64_t(task) * languageCount_ + index) * block;
    scratch_.resize(size_t(block));
    // Both tables use the same offset and the same float scratch, one after the other.
    for (auto [tensor, name] : {std::pair{keys_, "key_cache_prefill"}, std::pair{values_, "value_cache_prefill"}}) {
        TensorView source;
        // Any stored type other than float16 is read as float32.
        source.type = tensor->type == WeightType::float16 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        source.shape = {block};
        source.strides = {1};
        const size_t elementSize = tensor->type == WeightType::float16 ? 2 : 4;
        // The mapped data need not be aligned for its element type: copy through bytes.
        std::vector<std::byte> bytes(size_t(block) * elementSize);
        std::memcpy(bytes.data(), tensor->data + size_t(offset) * elementSize, bytes.size());
        source.data = bytes.data();
        copyToFloat(source, scratch_.data());
        copyFromFloat(scratch_.data(), feature(outputs, name));
    }
}

// Each check throws invalidModel, prefixed with the source name. Rows and positions come from the
// outputs' shape [1, E, 1, n]; the language range comes from two integer parameters.
std::unique_ptr<Network> DecoderPrefillNetwork::make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) {
    using Type = MLMultiArrayDataType;
    auto fail = [&](const std::string& problem) {
        throw MLError(MLErrorCode::invalidModel, manifest.sourceName + ": " + problem);
    };
    for (const char* name : {"task", "language"}) {
        if (manifest.requireInput(name, Type::int32).shape != std::vector<int64_t>{1}) {
            fail(std::string("input '") + name + "' must have shape [1]");
        }
    }
    const DeclaredFeature& keys = manifest.requireOutput("key_cache_prefill", Type::float16);
    const DeclaredFeature& values = manifest.requireOutput("value_cache_prefill", Type::float16);
    // Only the key output's shape is checked in detail; the value output must equal it.
    if (keys.shape.size() != 4 || keys.shape[0] != 1 || keys.shape[2] != 1 || values.shape != keys.shape) {
        fail("outputs 'key_cache_prefill' and 'value_cache_prefill' must both have shape [1, E, 1, n]");
    }
    if (!weights) fail("the prefill network needs a weight file");
    return std::make_unique<DecoderPrefillNetwork>(std::move(weights), manifest.integerParameter("language_token_begin"),
                                                   manifest.integerParameter("language_count"), keys.shape[1],
                                                   keys.shape[3], manifest.sourceName);
}

}  // namespace platform::whisper
