/*
 * Reads the encoder model's declared output shape and runs one encoding pass. The features are
 * wrapped as model input, run as the "EncodeAudio" stage with the audio-encoding signposter, and
 * the result is taken from the output's "encoder_output_embeds" feature. Both embedSize and
 * sequenceLength read that same feature.
 */
#include "ZazizirOda/audio/AudioEncoder.h"

#include "ZazizirOda/audio/ModelProviders.h"
#include "ZazizirOda/audio/ModelStageRun.h"
#include "ZazizirOda/core/ModelUtilities.h"

namespace zaziziroda {

std::optional<std::int64_t> AudioEncoder::embedSize() const {
    return ModelUtilities::getModelOutputDimention(model_, "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
    return ModelUtilities::getModelOutputDimention(model_, "encoder_output_embeds", 3);
}

std::optional<AudioEncoderOutputType> AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features) {
    const AudioEncoderInput input(features);
    const auto output = runModelStage(model_, input, "EncodeAudio", Logging::AudioEncoding::signposter());
    return AudioEncoderOutput(output).encoder_output_embeds();
}

}  // namespace zaziziroda
