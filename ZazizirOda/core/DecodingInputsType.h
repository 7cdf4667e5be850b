#pragma once

// The decoder-inputs interface: the prompt every window starts with, the
// token fed at the current step and the number of cache positions filled,
// plus the reset between decoding calls. Its implementation is DecodingInputs;
// one object is shared (std::shared_ptr) by the decoder calls of a
// transcription and changed in place. Multi-arrays are views over shared
// storage: writing the elements of a returned array writes the inputs.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;

    virtual const std::vector<std::int64_t>& initialPrompt() const = 0;
    virtual void setInitialPrompt(std::vector<std::int64_t> prompt) = 0;
    // int32 [1]: the token fed to the decoder at the current step.
    virtual const platform::MLMultiArray& inputIds() const = 0;
    virtual void setInputIds(platform::MLMultiArray inputIds) = 0;
    // int32 [1]: the number of key-value cache positions already filled.
    virtual const platform::MLMultiArray& cacheLength() const = 0;
    virtual void setCacheLength(platform::MLMultiArray cacheLength) = 0;

    // Moves the masks so the next decoding overwrites old positions; the
    // caches' data is left untouched.
    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;
};

}  // namespace zaziziroda
