/*
 * Takes ownership of the decoder's tensors and, between decoding calls, rewrites the cache length
 * and the two mask tensors so that the next call starts writing at the prefilled position.
 */
#include "ZazizirOda/core/DecodingInputs.h"

#include <algorithm>
#include <limits>

#include "platform/base/Float16.h"
#include "platform/base/Precondition.h"

namespace zaziziroda {

// Every argument is moved into its member. The arrays are not checked against the shapes the
// header lists.
DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, platform::MLMultiArray inputIds,
                               platform::MLMultiArray cacheLength, platform::MLMultiArray keyCache,
                               platform::MLMultiArray valueCache, platform::MLMultiArray alignmentWeights,
                               platform::MLMultiArray kvCacheUpdateMask, platform::MLMultiArray decoderKeyPaddingMask,
                               platform::MLMultiArray prefillKeyCache, platform::MLMultiArray prefillValueCache)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)),
      prefillKeyCache_(std::move(prefillKeyCache)),
      prefillValueCache_(std::move(prefillValueCache)) {}

void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) {
    // cacheLength holds an int32, so a negative count or one above 2^31 - 1 stops at the
    // precondition instead of wrapping.
    VELMORAND_PRECONDITION(prefilledCacheSize >= 0 && prefilledCacheSize <= std::numeric_limits<std::int32_t>::max(),
                           "DecodingInputs.reset: the prefilled cache size must fit a 32-bit count");
    cacheLength_.atLinear<std::int32_t>(0) = static_cast<std::int32_t>(prefilledCacheSize);

    const std::int64_t positions = std::max<std::int64_t>(maxTokenContext, 0);
    const std::int64_t paddingPositions = std::min(positions, decoderKeyPaddingMask_.count());
    const platform::Float16 open(0.0f);
    const platform::Float16 closed(-10000.0f);
    for (std::int64_t i = 0; i < paddingPositions; ++i) {
        // Example with p = 3 and n = 8: indices 0 to 3 become 0 and indices 4 to 7 become -10000.
        // Index p itself is open because the next token is written there.
        decoderKeyPaddingMask_.atLinear<platform::Float16>(i) = i <= prefilledCacheSize ? open : closed;
    }
    // With n = 0 nothing is opened or closed; only cacheLength and no mask element changes.
    if (positions == 0) return;
    if (positions > prefilledCacheSize) {
        // Example with p = 3 and n = 8: index 8 gets padding -10000 and update 0. This is skipped
        // when p >= n, because then the loop above has already opened every position below n.
        if (positions < decoderKeyPaddingMask_.count()) decoderKeyPaddingMask_.atLinear<platform::Float16>(positions) = closed;
        if (positions < kvCacheUpdateMask_.count()) kvCacheUpdateMask_.atLinear<std::int32_t>(positions) = 0;
    }

    const std::int64_t updatePositions = std::min(positions, kvCacheUpdateMask_.count());
    // When p >= n, for example p = 10 and n = 8, the one-hot goes to index 7 so that it stays
    // inside the first n positions.
    const std::int64_t hot = prefilledCacheSize < positions ? prefilledCacheSize : positions - 1;
    for (std::int64_t i = 0; i < updatePositions; ++i) {
        kvCacheUpdateMask_.atLinear<std::int32_t>(i) = i == hot ? 1 : 0;
    }
}

}  // namespace zaziziroda
