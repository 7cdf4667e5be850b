#pragma once

// The feature providers of the four model files: one input provider per
// model, built by its stage before a prediction, and one output provider that
// wraps a prediction's result with typed accessors. The feature names are the
// contract with the model files.
//
// Input providers hold the arrays they are given (multi-arrays are views, so
// nothing is copied) and answer exactly their own feature names. Output
// providers pass every question on to the provider they wrap; their required
// accessors throw WhisperError (transcriptionFailed) naming the feature when
// the model did not produce it as a multi-array. Each accessor has a shaped
// form (`...ShapedArray`) that reads the same feature as a shaped array of
// halves; input providers also take shaped arrays, converted to multi-arrays.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLMultiArray.h"
#include "platform/ml/MLShapedArray.h"

namespace zaziziroda {

using HalfShapedArray = platform::MLShapedArray<platform::Float16>;
using FloatShapedArray = platform::MLShapedArray<float>;
using Int32ShapedArray = platform::MLShapedArray<std::int32_t>;

// An output provider: the wrapped prediction result and typed reading.
class ModelOutputProvider : public platform::MLFeatureProvider {
public:
    explicit ModelOutputProvider(std::shared_ptr<const platform::MLFeatureProvider> features);

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    const std::shared_ptr<const platform::MLFeatureProvider>& provider() const { return provider_; }

protected:
    // Builds the wrapped provider from (name, array) pairs.
    ModelOutputProvider(std::initializer_list<std::pair<std::string_view, platform::MLMultiArray>> arrays);
    platform::MLMultiArray requiredArray(std::string_view name) const;
    std::optional<platform::MLMultiArray> optionalArray(std::string_view name) const;
    HalfShapedArray requiredShapedArray(std::string_view name) const { return HalfShapedArray(requiredArray(name)); }

private:
    std::shared_ptr<const platform::MLFeatureProvider> provider_;
};

class MelSpectrogramInput final : public platform::MLFeatureProvider {
public:
    explicit MelSpectrogramInput(platform::MLMultiArray audio) : audio(std::move(audio)) {}
    explicit MelSpectrogramInput(const FloatShapedArray& audio) : audio(audio.multiArray()) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    platform::MLMultiArray audio;
};

class MelSpectrogramOutput final : public ModelOutputProvider {
public:
    using ModelOutputProvider::ModelOutputProvider;
    explicit MelSpectrogramOutput(platform::MLMultiArray melspectrogramFeatures);
    platform::MLMultiArray melspectrogramFeatures() const { return requiredArray("melspectrogram_features"); }
    HalfShapedArray melspectrogram_featuresShapedArray() const { return requiredShapedArray("melspectrogram_features"); }
};

class AudioEncoderInput final : public platform::MLFeatureProvider {
public:
    explicit AudioEncoderInput(platform::MLMultiArray features) : melspectrogram_features(std::move(features)) {}
    explicit AudioEncoderInput(const FloatShapedArray& features) : melspectrogram_features(features.multiArray()) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    platform::MLMultiArray melspectrogram_features;
};

class AudioEncoderOutput final : public ModelOutputProvider {
public:
    using ModelOutputProvider::ModelOutputProvider;
    explicit AudioEncoderOutput(platform::MLMultiArray encoderOutputEmbeds);
    platform::MLMultiArray encoder_output_embeds() const { return requiredArray("encoder_output_embeds"); }
    HalfShapedArray encoder_output_embedsShapedArray() const { return requiredShapedArray("encoder_output_embeds"); }
};

class TextDecoderInput final : public platform::MLFeatureProvider {
public:
    TextDecoderInput(platform::MLMultiArray inputIds, platform::MLMultiArray cacheLength, platform::MLMultiArray keyCache,
                     platform::MLMultiArray valueCache, platform::MLMultiArray kvCacheUpdateMask,
                     platform::MLMultiArray encoderOutputEmbeds, platform::MLMultiArray decoderKeyPaddingMask);
    // Token ids and the cache length as 32-bit integers, the rest as floats.
    TextDecoderInput(const Int32ShapedArray& inputIds, const Int32ShapedArray& cacheLength,
                     const FloatShapedArray& keyCache, const FloatShapedArray& valueCache,
                     const FloatShapedArray& kvCacheUpdateMask, const FloatShapedArray& encoderOutputEmbeds,
                     const FloatShapedArray& decoderKeyPaddingMask);
    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    platform::MLMultiArray input_ids;
    platform::MLMultiArray cache_length;
    platform::MLMultiArray key_cache;
    platform::MLMultiArray value_cache;
    platform::MLMultiArray kv_cache_update_mask;
    platform::MLMultiArray encoder_output_embeds;
    platform::MLMultiArray decoder_key_padding_mask;
};

class TextDecoderOutput final : public ModelOutputProvider {
public:
    using ModelOutputProvider::ModelOutputProvider;
    // Without alignment weights.
    TextDecoderOutput(platform::MLMultiArray logits, platform::MLMultiArray keyCacheUpdates,
                      platform::MLMultiArray valueCacheUpdates);
    platform::MLMultiArray logits() const { return requiredArray("logits"); }
    HalfShapedArray logitsShapedArray() const { return requiredShapedArray("logits"); }
    platform::MLMultiArray key_cache_updates() const { return requiredArray("key_cache_updates"); }
    HalfShapedArray key_cache_updatesShapedArray() const { return requiredShapedArray("key_cache_updates"); }
    platform::MLMultiArray value_cache_updates() const { return requiredArray("value_cache_updates"); }
    HalfShapedArray value_cache_updatesShapedArray() const { return requiredShapedArray("value_cache_updates"); }
    // Empty when the model has no such output or it holds no multi-array.
    std::optional<platform::MLMultiArray> alignment_heads_weights() const { return optionalArray("alignment_heads_weights"); }
    std::optional<HalfShapedArray> alignment_heads_weightsShapedArray() const {
        const auto array = alignment_heads_weights();
        if (!array) return std::nullopt;
        return HalfShapedArray(*array);
    }
};

class TextDecoderCachePrefillInput final : public platform::MLFeatureProvider {
public:
    TextDecoderCachePrefillInput(platform::MLMultiArray task, platform::MLMultiArray language)
        : task(std::move(task)), language(std::move(language)) {}
    TextDecoderCachePrefillInput(const Int32ShapedArray& task, const Int32ShapedArray& language)
        : task(task.multiArray()), language(language.multiArray()) {}
    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(std::string_view name) const override;

    platform::MLMultiArray task;
    platform::MLMultiArray language;
};

class TextDecoderCachePrefillOutput final : public ModelOutputProvider {
public:
    using ModelOutputProvider::ModelOutputProvider;
    TextDecoderCachePrefillOutput(platform::MLMultiArray keyCachePrefill, platform::MLMultiArray valueCachePrefill);
    platform::MLMultiArray key_cache_prefill() const { return requiredArray("key_cache_prefill"); }
    HalfShapedArray key_cache_prefillShapedArray() const { return requiredShapedArray("key_cache_prefill"); }
    platform::MLMultiArray value_cache_prefill() const { return requiredArray("value_cache_prefill"); }
    HalfShapedArray value_cache_prefillShapedArray() const { return requiredShapedArray("value_cache_prefill"); }
};

}  // namespace zaziziroda
