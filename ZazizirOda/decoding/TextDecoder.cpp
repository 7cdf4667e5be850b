/*
 * Holds the text decoder's configuration behind one mutex, reads its shape from the loaded model,
 * runs one model step and copies cache slices into host arrays. Every accessor locks `mutex_`, so
 * a caller always gets a whole pointer even while another thread replaces it. The dimension
 * queries go through `model()`, so they return nothing once `unloadModel` has run.
 * `prepareDecoderInputs` sizes fresh arrays from those dimensions, and `predictLogits` runs the
 * model on such arrays and returns logits with a cache slice. `updateKVCache` and
 * `updateAlignmentWeights` then write slices into the host arrays at a position; both are static
 * and touch no decoder state.
 */
#include "ZazizirOda/decoding/TextDecoder.h"

#include <string>

#include "ZazizirOda/audio/ModelProviders.h"
#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/core/ModelUtilities.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"

namespace zaziziroda {

using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// --- configuration -----------------------------------------------------------

std::shared_ptr<platform::MLModel> TextDecoder::model() const {
    // The shared pointer is copied out under the lock, so the caller keeps this model alive even
    // if another thread unloads it afterwards.
    std::lock_guard lock(mutex_);
    return model_;
}

void TextDecoder::setModel(std::shared_ptr<platform::MLModel> model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

std::shared_ptr<WhisperTokenizer> TextDecoder::tokenizer() const {
    std::lock_guard lock(mutex_);
    return tokenizer_;
}

void TextDecoder::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    tokenizer_ = std::move(tokenizer);
}

std::shared_ptr<WhisperMLModel> TextDecoder::prefillData() const {
    std::lock_guard lock(mutex_);
    return prefillData_;
}

void TextDecoder::setPrefillData(std::shared_ptr<WhisperMLModel> prefill) {
    std::lock_guard lock(mutex_);
    prefillData_ = std::move(prefill);
}

bool TextDecoder::isModelMultilingual() const {
    std::lock_guard lock(mutex_);
    return isModelMultilingual_;
}

void TextDecoder::setIsModelMultilingual(bool multilingual) {
    std::lock_guard lock(mutex_);
    isModelMultilingual_ = multilingual;
}

std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> TextDecoder::logitsFilters() const {
    std::lock_guard lock(mutex_);
    return logitsFilters_;
}

void TextDecoder::setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) {
    std::lock_guard lock(mutex_);
    logitsFilters_ = std::move(filters);
}

std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
    std::lock_guard lock(mutex_);
    return languageLogitsFilter_;
}

void TextDecoder::unloadModel() {
    std::lock_guard lock(mutex_);
    // Only model-bound state is dropped: the tokenizer, the multilingual flag and the filters
    // stay. The language filter goes too because it was sized by this model's logits axis.
    model_.reset();
    prefillData_.reset();
    languageLogitsFilter_.reset();
}

// --- dimensions --------------------------------------------------------------

bool TextDecoder::supportsWordTimestamps() const {
    // Axis 0 is read only to test whether the output exists at all.
    return ModelUtilities::getModelOutputDimention(model(), "alignment_heads_weights", 0).has_value();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const {
    return ModelUtilities::getModelOutputDimention(model(), "logits", 2);
}

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
    return ModelUtilities::getModelInputDimention(model(), "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
    return ModelUtilities::getModelInputDimention(model(), "key_cache", 3);
}

void TextDecoder::checkModel(const std::shared_ptr<platform::MLModel>& model) const {
    // This reads the model passed in, not the stored one. A model whose "key_cache" axis 3 cannot
    // be read is let through; for example, a cache of 2 positions throws.
    const auto positions = ModelUtilities::getModelInputDimention(model, "key_cache", 3);
    if (positions && *positions < minimumCachePositions) {
        throw WhisperError::modelsUnavailable("The text decoder's key cache holds " + std::to_string(*positions) +
                                              " positions; a decoder needs at least " +
                                              std::to_string(minimumCachePositions) + " to decode any text");
    }
}

std::optional<std::int64_t> TextDecoder::windowSize() const {
    return ModelUtilities::getModelInputDimention(model(), "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const {
    return ModelUtilities::getModelInputDimention(model(), "encoder_output_embeds", 1);
}

// --- one model run -------------------------------------------------------------

std::optional<TextDecoderOutputType> TextDecoder::predictLogits(const TextDecoderInputType& inputs) {
    // Only the multi-array form of the input variant is accepted.
    const auto* step = std::get_if<TextDecoderMLMultiArrayInputType>(&inputs);
    if (!step) throw WhisperError::transcriptionFailed("Input must be TextDecoderMLMultiArrayInputType");
    const std::shared_ptr<platform::MLModel> loaded = model();
    // With no model the result is an empty output rather than nothing, so callers see missing
    // logits instead of a missing output.
    if (!loaded) return TextDecoderOutputType{};
    const TextDecoderInput input(step->inputIds, step->cacheLength, step->keyCache, step->valueCache,
                                 step->kvCacheUpdateMask, step->encoderOutputEmbeds, step->decoderKeyPaddingMask);
    // Cancellation is checked only before the run; a run already started is not interrupted.
    TaskCancellation::checkCancellation();
    const TextDecoderOutput output(loaded->prediction(input));
    // This yields nothing when a feature is absent or is not a multi-array, so each of the three
    // outputs is judged on its own.
    auto array = [&](std::string_view name) -> std::optional<MLMultiArray> {
        const auto value = output.featureValue(name);
        if (!value || !value->multiArrayValue()) return std::nullopt;
        return *value->multiArrayValue();
    };
    TextDecoderOutputType result;
    result.logits = array("logits");
    const auto keys = array("key_cache_updates");
    const auto values = array("value_cache_updates");
    // Missing logits are returned without throwing, even if cache updates are present; the cache
    // is then left empty.
    if (!result.logits) return result;  // the caller judges missing logits
    if (!keys || !values) throw WhisperError::decodingLogitsFailed("Invalid model output");
    // The alignment weights may be absent, since only models with word-timestamp support have that
    // output.
    result.cache = DecodingCache{keys, values, output.alignment_heads_weights()};
    return result;
}

std::optional<TextDecoder::LogitsAndCache> TextDecoder::predictLogits(
    const MLMultiArray& inputIds, const MLMultiArray& cacheLength, const MLMultiArray& keyCache,
    const MLMultiArray& valueCache, const MLMultiArray& kvCacheUpdateMask, const MLMultiArray& encoderOutputEmbeds,
    const MLMultiArray& decoderKeyPaddingMask) {
    // The model is checked here so that nothing is returned without one; if it is unloaded right
    // after, the inner call returns an empty output and the pair holds two empty values.
    if (!model()) return std::nullopt;
    const auto output = predictLogits(TextDecoderMLMultiArrayInputType{
        inputIds, cacheLength, keyCache, valueCache, kvCacheUpdateMask, encoderOutputEmbeds, decoderKeyPaddingMask});
    return LogitsAndCache{output->logits, output->cache};
}

// --- inputs and cache ------------------------------------------------------------

std::shared_ptr<DecodingInputsType> TextDecoder::prepareDecoderInputs(const std::vector<std::int64_t>& prompt) {
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto sequenceLength = kvCacheMaxSequenceLength();
    if (!sequenceLength) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto encoderFrames = windowSize();
    if (!encoderFrames) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    // E, S and W are the cache embedding rows, the cache positions and the encoder frames of one
    // window.
    const std::int64_t e = *embedDim, s = *sequenceLength, w = *encoderFrames;
    const Float16 zero(0.0f);
    // This matches the model's "key_cache" input, with E on axis 1 and S on axis 3.
    const std::vector<std::int64_t> cacheShape{1, e, 1, s};

    MLMultiArray inputIds = makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
    MLMultiArray cacheLength = makeMultiArray({1}, MLMultiArrayDataType::int32, std::int32_t{0});
    MLMultiArray keyCache = makeMultiArray(cacheShape, MLMultiArrayDataType::float16, zero);
    MLMultiArray valueCache = makeMultiArray(cacheShape, MLMultiArrayDataType::float16, zero);
    // There is one alignment row per cache position, each W frames wide; `updateAlignmentWeights`
    // fills row `insertAtIndex + 1`.
    MLMultiArray alignmentWeights = makeMultiArray({s, w}, MLMultiArrayDataType::float16, zero);
    MLMultiArray updateMask = makeMultiArray({1, s}, MLMultiArrayDataType::int32, std::int32_t{0});
    // A value of -10000 keeps a position out of attention, and 0 lets it in. Every position starts
    // closed.
    MLMultiArray paddingMask = makeMultiArray({1, s}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    // These are made without a fill value; `prefillDecoderInputs` replaces them with the prefill
    // stage's caches when it prefills.
    MLMultiArray prefillKeys = makeMultiArray(cacheShape, MLMultiArrayDataType::float16, nullptr);
    MLMultiArray prefillValues = makeMultiArray(cacheShape, MLMultiArrayDataType::float16, nullptr);
    // This guard keeps the write to element 0 in range. With S = 4 the update mask becomes
    // [1,0,0,0] and the padding mask [0,-10000,-10000,-10000].
    if (s > 0) {
        updateMask.atLinear<std::int32_t>(0) = 1;
        paddingMask.atLinear<Float16>(0) = zero;
    }
    return std::make_shared<DecodingInputs>(prompt, inputIds, cacheLength, keyCache, valueCache, alignmentWeights,
                                            updateMask, paddingMask, prefillKeys, prefillValues);
}

namespace {

// Elements along axis 3 of a [1, E, 1, n] array, as the copies address them.
struct CacheAxes {
    // Element strides of axis 1 (embedding row) and axis 3 (position); axes 0 and 2 have size 1
    // and are always indexed at 0.
    std::int64_t rowStride, positionStride;
};

CacheAxes cacheAxes(const MLMultiArray& array) {
    if (array.rank() != 4) throw WhisperError::prepareDecoderInputsFailed("Key-value cache arrays must have 4 axes");
    // The strides are counted in elements, which matches indexing the 16-bit element pointers
    // below.
    return {array.strides()[1], array.strides()[3]};
}

}  // namespace

void TextDecoder::updateKVCache(const MLMultiArray& keyTensor, const MLMultiArray& keySlice,
                                const MLMultiArray& valueTensor, const MLMultiArray& valueSlice,
                                std::int64_t insertAtIndex) {
    // Each array is addressed through its own strides, so a slice and a cache with different
    // layouts can still be copied.
    const CacheAxes key = cacheAxes(keyTensor), value = cacheAxes(valueTensor), slice = cacheAxes(keySlice);
    const CacheAxes valueSliceAxes = cacheAxes(valueSlice);
    const std::int64_t rows = keyTensor.shape()[1];
    const std::int64_t positions = keySlice.shape()[3];
    // The slice must fit on axis 3 of both caches and cover E rows. For example, 3 positions at
    // index 222 into a cache of 224 would end at 225 and throw before any write.
    const bool fits = insertAtIndex >= 0 && insertAtIndex + positions <= keyTensor.shape()[3] &&
                      insertAtIndex + positions <= valueTensor.shape()[3] && keySlice.shape()[1] >= rows &&
                      valueSlice.shape()[1] >= rows && valueTensor.shape()[1] >= rows &&
                      valueSlice.shape()[3] >= positions;
    if (!fits) {
        throw WhisperError::prepareDecoderInputsFailed("Cache update of " + std::to_string(positions) +
                                                       " positions at " + std::to_string(insertAtIndex) +
                                                       " does not fit the cache");
    }
    // Rows are a handful of 2-byte copies each: a plain loop beats spreading
    // them over threads.
    auto* keyOut = keyTensor.data<std::uint16_t>();
    // Float16 values are moved as raw 16-bit patterns, so no conversion or rounding takes place.
    auto* valueOut = valueTensor.data<std::uint16_t>();
    const auto* keyIn = keySlice.data<std::uint16_t>();
    const auto* valueIn = valueSlice.data<std::uint16_t>();
    for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < positions; ++j) {
            const std::int64_t at = insertAtIndex + j;
            // For example, with rowStride 224 and positionStride 1, row 2 at cache position 5
            // lands at element 453.
            keyOut[i * key.rowStride + at * key.positionStride] = keyIn[i * slice.rowStride + j * slice.positionStride];
            valueOut[i * value.rowStride + at * value.positionStride] =
                valueIn[i * valueSliceAxes.rowStride + j * valueSliceAxes.positionStride];
        }
    }
}

void TextDecoder::updateAlignmentWeights(const MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice,
                                         std::int64_t insertAtIndex) {
    if (alignmentTensor.rank() != 2 || alignmentSlice.rank() != 2) {
        throw WhisperError::prepareDecoderInputsFailed("Alignment arrays must have 2 axes");
    }
    // The row is one past the step's index, so a step at index 0 writes row 1.
    const std::int64_t row = insertAtIndex + 1;
    const std::int64_t columns = alignmentTensor.shape()[1];
    // Only the slice's first row is read, so it needs at least as many columns as the target row.
    if (row < 0 || row >= alignmentTensor.shape()[0] || alignmentSlice.shape()[1] < columns) {
        throw WhisperError::prepareDecoderInputsFailed("Alignment row " + std::to_string(row) +
                                                       " does not fit the alignment weights");
    }
    auto* out = alignmentTensor.data<std::uint16_t>();
    const auto* in = alignmentSlice.data<std::uint16_t>();
    const std::int64_t rowStride = alignmentTensor.strides()[0], columnStride = alignmentTensor.strides()[1];
    const std::int64_t sliceStride = alignmentSlice.strides()[1];
    // Columns are copied as raw 16-bit patterns, using each array's own column stride.
    for (std::int64_t i = 0; i < columns; ++i) out[row * rowStride + i * columnStride] = in[i * sliceStride];
}

}  // namespace zaziziroda
