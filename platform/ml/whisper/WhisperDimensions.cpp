/*
 * Reads the Whisper hyper-parameters from a manifest's integer parameters, one factory per network
 * kind: the log-mel network needs only the mel count, the encoder adds its width, heads and
 * layers, and the decoder reads its vocabulary, context and text sizes. Every value must be
 * positive, and the width must split evenly across the heads; any failure throws invalidModel
 * naming the manifest's source.
 */
#include "platform/ml/whisper/WhisperDimensions.h"

#include "platform/ml/MLError.h"

namespace platform::whisper {

namespace {

// Rejects zero and negative values, which also keeps the head counts nonzero before requireHeads
// divides by them.
int64_t positive(const ModelManifest& manifest, const char* key) {
    const int64_t value = manifest.integerParameter(key);
    if (value <= 0) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": parameter \"" + key + "\" must be positive");
    }
    return value;
}

// The width must be a whole multiple of the heads: for example a width of 384 with 6 heads gives
// 64 per head, while 7 heads would throw.
void requireHeads(const ModelManifest& manifest, int64_t state, int64_t heads, const char* key) {
    if (state % heads != 0) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": parameter \"" + key + "\" must divide the model width");
    }
}

}  // namespace

WhisperDimensions WhisperDimensions::forLogMel(const ModelManifest& manifest) {
    WhisperDimensions dims;
    dims.melCount = positive(manifest, "n_mels");
    return dims;
}

WhisperDimensions WhisperDimensions::forEncoder(const ModelManifest& manifest) {
    WhisperDimensions dims = forLogMel(manifest);
    dims.audioState = positive(manifest, "n_audio_state");
    dims.audioHeads = positive(manifest, "n_audio_head");
    dims.audioLayers = positive(manifest, "n_audio_layer");
    requireHeads(manifest, dims.audioState, dims.audioHeads, "n_audio_head");
    return dims;
}

WhisperDimensions WhisperDimensions::forDecoder(const ModelManifest& manifest) {
    WhisperDimensions dims;
    dims.vocabularySize = positive(manifest, "n_vocab");
    dims.textContext = positive(manifest, "n_text_ctx");
    dims.textState = positive(manifest, "n_text_state");
    dims.textHeads = positive(manifest, "n_text_head");
    dims.textLayers = positive(manifest, "n_text_layer");
    requireHeads(manifest, dims.textState, dims.textHeads, "n_text_head");
    return dims;
}

}  // namespace platform::whisper
