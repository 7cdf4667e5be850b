/*
 * Runs the mel-spectrogram model: audio goes in as the input feature "audio", and the output
 * "melspectrogram_features" comes back as a multi-array. The dimension queries read the model's
 * declared feature shapes.
 */
#include "ZazizirOda/audio/FeatureExtractor.h"

#include "ZazizirOda/audio/ModelProviders.h"
#include "ZazizirOda/audio/ModelStageRun.h"
#include "ZazizirOda/core/ModelUtilities.h"

namespace zaziziroda {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
    return ModelUtilities::getModelOutputDimention(model_, "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
    return ModelUtilities::getModelInputDimention(model_, "audio", 0);
}

std::optional<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(const AudioProcessorOutputType& audio) {
    const MelSpectrogramInput input(audio);
    // The stage is run and traced as ExtractAudioFeatures; a missing output feature makes
    // requiredArray throw transcriptionFailed.
    const auto output = runModelStage(model_, input, "ExtractAudioFeatures", Logging::FeatureExtractor::signposter());
    return MelSpectrogramOutput(output).melspectrogramFeatures();
}

}  // namespace zaziziroda
