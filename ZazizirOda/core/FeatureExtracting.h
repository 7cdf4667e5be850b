#pragma once

// The log-mel feature stage: turns one window of samples into log-mel
// features. The engine's default is the model runtime's FeatureExtractor;
// a configuration may supply any other implementation.
//
// Threads: once its model is loaded a stage may be asked for features from
// several threads at once (the engine's chunk workers share it); loading
// and unloading must not overlap a run (see WhisperMLModel).

#include <cstdint>
#include <optional>

#include "ZazizirOda/core/StageTensors.h"

namespace zaziziroda {

class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;

    // Mel bands of the features, when known.
    virtual std::optional<std::int64_t> melCount() const = 0;
    // Samples in one window, when known (the engine then uses 480,000).
    virtual std::optional<std::int64_t> windowSamples() const = 0;
    // Throws WhisperError (modelsUnavailable without a model),
    // CancellationError when the current work was cancelled before the run,
    // or the model run's own error.
    virtual std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio) = 0;
};

}  // namespace zaziziroda
