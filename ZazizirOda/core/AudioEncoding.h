#pragma once

// The audio encoder stage: turns the log-mel features of a window into the
// encoder embeddings the text decoder attends to.
//
// Threads: once its model is loaded a stage may be asked to encode from
// several threads at once (the engine's chunk workers share it); loading and
// unloading must not overlap a run (see WhisperMLModel).

#include <cstdint>
#include <optional>

#include "ZazizirOda/core/StageTensors.h"

namespace zaziziroda {

class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;

    // Width of one encoder embedding, when known.
    virtual std::optional<std::int64_t> embedSize() const = 0;
    // Throws WhisperError (modelsUnavailable without a model),
    // CancellationError, or the model run's own error.
    virtual std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features) = 0;
};

}  // namespace zaziziroda
