#pragma once

// The decoder's input tensors and key-value cache for one transcription.
// E = the decoder's cache width, S = its longest sequence, W = its encoder
// window (frames):
//   inputIds, cacheLength      int32   [1]
//   keyCache, valueCache       float16 [1, E, 1, S]
//   alignmentWeights           float16 [S, W]
//   kvCacheUpdateMask          int32   [1, S]  one-hot: the position the next step writes
//   decoderKeyPaddingMask      float16 [1, S]  0 where attention is allowed, -10000 elsewhere
//   prefillKeyCache, prefillValueCache  float16 [1, E, 1, S]
// The arrays are stored as given (views: shared, not copied). Not guarded:
// one decoding call at a time uses the inputs.

#include <cstdint>
#include <utility>
#include <vector>

#include "ZazizirOda/core/DecodingInputsType.h"
#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

class DecodingInputs final : public DecodingInputsType {
public:
    DecodingInputs(std::vector<std::int64_t> initialPrompt, platform::MLMultiArray inputIds,
                   platform::MLMultiArray cacheLength, platform::MLMultiArray keyCache, platform::MLMultiArray valueCache,
                   platform::MLMultiArray alignmentWeights, platform::MLMultiArray kvCacheUpdateMask,
                   platform::MLMultiArray decoderKeyPaddingMask, platform::MLMultiArray prefillKeyCache,
                   platform::MLMultiArray prefillValueCache);

    const std::vector<std::int64_t>& initialPrompt() const override { return initialPrompt_; }
    void setInitialPrompt(std::vector<std::int64_t> prompt) override { initialPrompt_ = std::move(prompt); }
    const platform::MLMultiArray& inputIds() const override { return inputIds_; }
    void setInputIds(platform::MLMultiArray value) override { inputIds_ = std::move(value); }
    const platform::MLMultiArray& cacheLength() const override { return cacheLength_; }
    void setCacheLength(platform::MLMultiArray value) override { cacheLength_ = std::move(value); }

    const platform::MLMultiArray& keyCache() const { return keyCache_; }
    void setKeyCache(platform::MLMultiArray value) { keyCache_ = std::move(value); }
    const platform::MLMultiArray& valueCache() const { return valueCache_; }
    void setValueCache(platform::MLMultiArray value) { valueCache_ = std::move(value); }
    const platform::MLMultiArray& alignmentWeights() const { return alignmentWeights_; }
    void setAlignmentWeights(platform::MLMultiArray value) { alignmentWeights_ = std::move(value); }
    const platform::MLMultiArray& kvCacheUpdateMask() const { return kvCacheUpdateMask_; }
    void setKvCacheUpdateMask(platform::MLMultiArray value) { kvCacheUpdateMask_ = std::move(value); }
    const platform::MLMultiArray& decoderKeyPaddingMask() const { return decoderKeyPaddingMask_; }
    void setDecoderKeyPaddingMask(platform::MLMultiArray value) { decoderKeyPaddingMask_ = std::move(value); }
    const platform::MLMultiArray& prefillKeyCache() const { return prefillKeyCache_; }
    void setPrefillKeyCache(platform::MLMultiArray value) { prefillKeyCache_ = std::move(value); }
    const platform::MLMultiArray& prefillValueCache() const { return prefillValueCache_; }
    void setPrefillValueCache(platform::MLMultiArray value) { prefillValueCache_ = std::move(value); }

    // With p = prefilledCacheSize and n = maxTokenContext: cacheLength[0] = p;
    // decoderKeyPaddingMask[i] = 0 for i <= p and -10000 for p < i < n;
    // kvCacheUpdateMask is 1 at p (at n - 1 when p >= n) and 0 elsewhere
    // below n. Slot n is closed too when n > p (padding -10000, update 0):
    // a decoding call bounded by n positions opens slot n with its last step,
    // and a stale open slot would let the next window attend to old keys.
    // Positions beyond n keep their values. A negative n counts as 0, and
    // positions beyond the masks' length are never written.
    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override;

private:
    std::vector<std::int64_t> initialPrompt_;
    platform::MLMultiArray inputIds_;
    platform::MLMultiArray cacheLength_;
    platform::MLMultiArray keyCache_;
    platform::MLMultiArray valueCache_;
    platform::MLMultiArray alignmentWeights_;
    platform::MLMultiArray kvCacheUpdateMask_;
    platform::MLMultiArray decoderKeyPaddingMask_;
    platform::MLMultiArray prefillKeyCache_;
    platform::MLMultiArray prefillValueCache_;
};

}  // namespace zaziziroda
