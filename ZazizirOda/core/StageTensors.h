#pragma once

// The tensors handed from stage to stage. Every one of them is a multi-array
// (platform::MLMultiArray, a view over shared storage, so passing one by
// value shares the numbers instead of copying them). The names say which
// stage made the tensor and which one consumes it; because the types are
// multi-arrays by construction, a stage can never be handed anything else.
//
//   AudioProcessorOutputType   one padded or trimmed window of samples  -> FeatureExtracting
//   FeatureExtractorOutputType the log-mel features of a window          -> AudioEncoding
//   AudioEncoderOutputType     the encoder embeddings of a window        -> TextDecoding

#include "platform/ml/MLMultiArray.h"

namespace zaziziroda {

using AudioProcessorOutputType = platform::MLMultiArray;
using FeatureExtractorOutputType = platform::MLMultiArray;
using AudioEncoderOutputType = platform::MLMultiArray;
using TextDecoderTensorType = platform::MLMultiArray;

}  // namespace zaziziroda
