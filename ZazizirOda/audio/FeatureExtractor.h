#pragma once

// The default log-mel stage: runs the "MelSpectrogram" model over one window
// of samples. Once loaded it may serve several threads at once (the model
// serialises or spreads the runs itself); setModel() must not overlap a run.

#include <memory>

#include "ZazizirOda/core/FeatureExtracting.h"
#include "ZazizirOda/core/WhisperMLModel.h"

namespace zaziziroda {

class FeatureExtractor final : public FeatureExtracting, public WhisperMLModel {
public:
    std::shared_ptr<platform::MLModel> model() const override { return model_; }
    void setModel(std::shared_ptr<platform::MLModel> model) override { model_ = std::move(model); }

    // Axis 1 of the output "melspectrogram_features", axis 0 of the input
    // "audio"; empty without a model or such a declared feature.
    std::optional<std::int64_t> melCount() const override;
    std::optional<std::int64_t> windowSamples() const override;

    // Throws WhisperError modelsUnavailable "Models are unavailable" without
    // a model, CancellationError when cancelled before the run, and the
    // model's own error when the run fails. The result is always present.
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio) override;

private:
    std::shared_ptr<platform::MLModel> model_;
};

}  // namespace zaziziroda
