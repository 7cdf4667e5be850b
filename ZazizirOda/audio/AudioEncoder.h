#pragma once

// The default audio encoder stage: runs the "AudioEncoder" model over the
// log-mel features of one window. Once loaded it may encode on several
// threads at once (the model serialises or spreads the runs itself);
// setModel() must not overlap a run.

#include <memory>

#include "ZazizirOda/core/AudioEncoding.h"
#include "ZazizirOda/core/WhisperMLModel.h"

namespace zaziziroda {

class AudioEncoder final : public AudioEncoding, public WhisperMLModel {
public:
    std::shared_ptr<platform::MLModel> model() const override { return model_; }
    void setModel(std::shared_ptr<platform::MLModel> model) override { model_ = std::move(model); }

    // Axes 1 and 3 of the output "encoder_output_embeds"; empty without a
    // model or such a declared feature.
    std::optional<std::int64_t> embedSize() const override;
    std::optional<std::int64_t> sequenceLength() const;

    // Throws WhisperError modelsUnavailable "Models are unavailable" without
    // a model, CancellationError when cancelled before the run, and the
    // model's own error when the run fails.
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features) override;

private:
    std::shared_ptr<platform::MLModel> model_;
};

}  // namespace zaziziroda
