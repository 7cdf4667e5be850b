/*
 * Implements the model feature providers. Input providers answer through lookup, a linear match of
 * the requested name against their own fixed list of (name, member array) pairs. Output providers
 * forward names and values to a wrapped provider. That provider is either one given by a
 * prediction or a dictionary provider built from (name, array) pairs, and their accessors read
 * features through optionalArray and requiredArray. Each featureNames list must name the same
 * features as its featureValue list.
 */
#include "ZazizirOda/audio/ModelProviders.h"

#include "ZazizirOda/core/WhisperError.h"
#include "platform/ml/MLDictionaryFeatureProvider.h"

namespace zaziziroda {

using platform::MLFeatureValue;
using platform::MLMultiArray;

namespace {

// The value of the stored array whose feature name is `name`, comparing
// names exactly and in field order.
std::optional<MLFeatureValue> lookup(std::string_view name,
                                     std::initializer_list<std::pair<std::string_view, const MLMultiArray*>> fields) {
    // The first exact match wins. Any other name, including one differing only in case, gives no
    // value. The array pointers refer to the caller's own members and are used only during the
    // call.
    for (const auto& [fieldName, array] : fields) {
        if (fieldName == name) return MLFeatureValue(*array);
    }
    return std::nullopt;
}

}  // namespace

// The wrapped provider may be null; every query then answers empty.
ModelOutputProvider::ModelOutputProvider(std::shared_ptr<const platform::MLFeatureProvider> features)
    : provider_(std::move(features)) {}

ModelOutputProvider::ModelOutputProvider(std::initializer_list<std::pair<std::string_view, MLMultiArray>> arrays) {
    platform::MLDictionaryFeatureProvider::Dictionary dictionary;
    // Each array is wrapped in a feature value under its name, and the dictionary is then moved
    // into a shared provider.
    for (const auto& [name, array] : arrays) dictionary.emplace(std::string(name), MLFeatureValue(array));
    provider_ = std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(dictionary));
}

std::set<std::string> ModelOutputProvider::featureNames() const {
    return provider_ ? provider_->featureNames() : std::set<std::string>{};
}

std::optional<MLFeatureValue> ModelOutputProvider::featureValue(std::string_view name) const {
    return provider_ ? provider_->featureValue(name) : std::nullopt;
}

// Empty both when the feature is absent and when its value holds no multi-array.
std::optional<MLMultiArray> ModelOutputProvider::optionalArray(std::string_view name) const {
    const auto value = featureValue(name);
    if (!value || !value->multiArrayValue()) return std::nullopt;
    return *value->multiArrayValue();
}

MLMultiArray ModelOutputProvider::requiredArray(std::string_view name) const {
    auto array = optionalArray(name);
    // The message quotes the feature name, e.g. Model output "logits" is missing.
    if (!array) throw WhisperError::transcriptionFailed("Model output \"" + std::string(name) + "\" is missing");
    return std::move(*array);
}

// Answers only "audio"; any other name gives no value.
std::set<std::string> MelSpectrogramInput::featureNames() const { return {"audio"}; }
std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(std::string_view name) const {
    return lookup(name, {{"audio", &audio}});
}

MelSpectrogramOutput::MelSpectrogramOutput(MLMultiArray melspectrogramFeatures)
    : ModelOutputProvider({{"melspectrogram_features", std::move(melspectrogramFeatures)}}) {}

std::set<std::string> AudioEncoderInput::featureNames() const { return {"melspectrogram_features"}; }
std::optional<MLFeatureValue> AudioEncoderInput::featureValue(std::string_view name) const {
    return lookup(name, {{"melspectrogram_features", &melspectrogram_features}});
}

AudioEncoderOutput::AudioEncoderOutput(MLMultiArray encoderOutputEmbeds)
    : ModelOutputProvider({{"encoder_output_embeds", std::move(encoderOutputEmbeds)}}) {}

TextDecoderInput::TextDecoderInput(MLMultiArray inputIds, MLMultiArray cacheLength, MLMultiArray keyCache,
                                   MLMultiArray valueCache, MLMultiArray kvCacheUpdateMask, MLMultiArray encoderOutputEmbeds,
                                   MLMultiArray decoderKeyPaddingMask)
    : input_ids(std::move(inputIds)),
      cache_length(std::move(cacheLength)),
      key_cache(std::move(keyCache)),
      value_cache(std::move(valueCache)),
      kv_cache_update_mask(std::move(kvCacheUpdateMask)),
      encoder_output_embeds(std::move(encoderOutputEmbeds)),
      decoder_key_padding_mask(std::move(decoderKeyPaddingMask)) {}

// Each shaped array is converted with multiArray(), and the results go to the multi-array
// constructor.
TextDecoderInput::TextDecoderInput(const Int32ShapedArray& inputIds, const Int32ShapedArray& cacheLength,
                                   const FloatShapedArray& keyCache, const FloatShapedArray& valueCache,
                                   const FloatShapedArray& kvCacheUpdateMask, const FloatShapedArray& encoderOutputEmbeds,
                                   const FloatShapedArray& decoderKeyPaddingMask)
    : TextDecoderInput(inputIds.multiArray(), cacheLength.multiArray(), keyCache.multiArray(), valueCache.multiArray(),
                       kvCacheUpdateMask.multiArray(), encoderOutputEmbeds.multiArray(),
                       decoderKeyPaddingMask.multiArray()) {}

// The seven names here and the seven in featureValue below must agree.
std::set<std::string> TextDecoderInput::featureNames() const {
    return {"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask", "encoder_output_embeds",
            "decoder_key_padding_mask"};
}

std::optional<MLFeatureValue> TextDecoderInput::featureValue(std::string_view name) const {
    return lookup(name, {{"input_ids", &input_ids},
                         {"cache_length", &cache_length},
                         {"key_cache", &key_cache},
                         {"value_cache", &value_cache},
                         {"kv_cache_update_mask", &kv_cache_update_mask},
                         {"encoder_output_embeds", &encoder_output_embeds},
                         {"decoder_key_padding_mask", &decoder_key_padding_mask}});
}

// Only these three outputs are stored, so alignment_heads_weights() on such an object is empty.
TextDecoderOutput::TextDecoderOutput(MLMultiArray logits, MLMultiArray keyCacheUpdates, MLMultiArray valueCacheUpdates)
    : ModelOutputProvider({{"logits", std::move(logits)},
                           {"key_cache_updates", std::move(keyCacheUpdates)},
                           {"value_cache_updates", std::move(valueCacheUpdates)}}) {}

// The prefill model takes just the task and language arrays.
std::set<std::string> TextDecoderCachePrefillInput::featureNames() const { return {"task", "language"}; }
std::optional<MLFeatureValue> TextDecoderCachePrefillInput::featureValue(std::string_view name) const {
    return lookup(name, {{"task", &task}, {"language", &language}});
}

// Builds the output from the two prefill caches under their model feature names.
TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MLMultiArray keyCachePrefill, MLMultiArray valueCachePrefill)
    : ModelOutputProvider({{"key_cache_prefill", std::move(keyCachePrefill)},
                           {"value_cache_prefill", std::move(valueCachePrefill)}}) {}

}  // namespace zaziziroda
