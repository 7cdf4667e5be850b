#pragma once

// A plain, obviously correct Whisper in double precision (no BLAS, no
// vector code, no caching), written straight from the model's equations, to
// check the runtime's networks against.

#include <cstdint>
#include <vector>

#include "platform/ml/WeightFile.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace reference {

using Matrix = std::vector<double>;  // row-major

// [n_mels x 3000] from 480,000 samples.
Matrix logMel(const std::vector<float>& audio, const platform::WeightFile& weights, int64_t melCount);

// [d x 1500] from [n_mels x 3000].
Matrix encode(const Matrix& mel, const platform::WeightFile& weights, const platform::whisper::WhisperDimensions& dims);

struct DecoderStep {
    std::vector<double> logits;                       // [V]
    std::vector<double> keyUpdates, valueUpdates;     // [L*d]
    std::vector<double> alignment;                    // [1500]
};

// One decoder step. `keyCache`/`valueCache` are [L*d x S]; the fed token's
// key and value stand at `updateSlot`; attention covers the slots where
// `open` is true; the position embedding is `position`.
DecoderStep decodeStep(int32_t token, int32_t position, const Matrix& keyCache, const Matrix& valueCache, int64_t slots,
                       int64_t updateSlot, const std::vector<bool>& open, const Matrix& encoderOutput,
                       const platform::WeightFile& weights, const platform::whisper::WhisperDimensions& dims,
                       const std::vector<std::pair<int64_t, int64_t>>& alignmentHeads);

}  // namespace reference
