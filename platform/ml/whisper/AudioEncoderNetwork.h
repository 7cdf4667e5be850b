#pragma once

// The Whisper audio encoder: two 1-D convolutions (kernel 3, the second with
// stride 2) each followed by GELU, the stored sinusoidal positions, pre-norm
// transformer blocks (self-attention, 4x MLP with GELU) and a final layer
// norm. Input [1, n_mels, 1, 3000], output [1, d, 1, 1500].
//
// Its matrix products are compute bound, so the weights are held as fp32 and
// every product goes through sgemm.

#include <vector>

#include "platform/ml/Network.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

class AudioEncoderNetwork final : public Network {
public:
    AudioEncoderNetwork(const WhisperDimensions& dims, const WeightFile& weights);
    static std::unique_ptr<Network> make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights);

    const WhisperDimensions& dimensions() const { return dims_; }

    // mel: [n_mels x 3000]; embeddings: [d x 1500] (channel-major, as the
    // output feature lays it out).
    void encode(const float* mel, float* embeddings);

    void predict(const FeatureMap& inputs, const FeatureMap& outputs) override;

    // Floating-point operations of one window, for benchmarks.
    double flopsPerWindow() const;

private:
    struct Layer {
        std::vector<float> attentionNormWeight, attentionNormBias;
        std::vector<float> qkvWeight, qkvBias;  // [3d x d]: query, key (no bias), value
        std::vector<float> outWeight, outBias;
        std::vector<float> mlpNormWeight, mlpNormBias;
        std::vector<float> fc1Weight, fc1Bias, fc2Weight, fc2Bias;
    };

    void runLayer(const Layer& layer);

    WhisperDimensions dims_;
    std::vector<float> conv1Weight_, conv1Bias_, conv2Weight_, conv2Bias_, positions_;
    std::vector<Layer> layers_;
    std::vector<float> finalNormWeight_, finalNormBias_;

    // Scratch, sized once.
    std::vector<float> columns_, conv1Out_, x_, normed_, qkv_, scores_, attention_, hidden_;
    std::vector<float> input_, output_;
};

}  // namespace platform::whisper
