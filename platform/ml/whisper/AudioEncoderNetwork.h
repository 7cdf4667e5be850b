#pragma once

// The Whisper audio encoder: two 1-D convolutions (kernel 3, the second with
// stride 2) each followed by GELU, the stored sinusoidal positions, pre-norm
// transformer blocks (self-attention, 4x MLP with GELU) and a final layer
// norm. Input [1, n_mels, 1, 3000], output [1, d, 1, 1500].
//
// Its matrix products are compute bound and go through sgemm, tile by tile
// over the thread pool (TiledProducts.h). The weights stay in the mapped
// weight file as stored (fp16 or fp32); each tile widens the weight rows it
// needs into its thread's scratch block, so the encoder never holds a
// second, wider copy of its weights. Self-attention runs a block of query
// rows of one head per tile, its scores in the same scratch block. When a
// window ends, the scratch and the mapped weight pages are handed back to
// the system: between windows the encoder costs almost no resident memory.

#include <vector>

#include "platform/ml/Network.h"
#include "platform/ml/ScratchArray.h"
#include "platform/ml/TiledProducts.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

class AudioEncoderNetwork final : public Network {
public:
    AudioEncoderNetwork(const WhisperDimensions& dims, std::shared_ptr<const WeightFile> weights);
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
        const WeightTensor *query, *key, *value, *out, *fc1, *fc2;
        std::vector<float> qkvBias;  // [3d]: query, key (none: 0), value
        std::vector<float> outBias;
        std::vector<float> mlpNormWeight, mlpNormBias;
        std::vector<float> fc1Bias, fc2Bias;
    };

    // Query rows per self-attention tile: their scores against all 1500
    // frames fill most of a thread's scratch block.
    static constexpr size_t kAttentionRows = kernels::ProductScratch::kFloatsPerThread / size_t(kAudioContext);

    void runLayer(const Layer& layer);
    // attention[1500 x d] from qkv[1500 x 3d] (queries, keys, values).
    void selfAttention(const float* qkv, float* attention);
    void releaseWindowMemory();

    WhisperDimensions dims_;
    std::shared_ptr<const WeightFile> weights_;
    const WeightTensor *conv1Weight_, *conv2Weight_, *positions_;
    std::vector<float> conv1Bias_, conv2Bias_;
    std::vector<Layer> layers_;
    std::vector<float> finalNormWeight_, finalNormBias_;

    // Scratch, sized once and released after each window. The arena holds
    // one phase's buffers at a time: the convolutions' columns, the
    // attention's queries, keys, values and output, or the MLP's hidden
    // layer; the products' per-thread blocks hold widened weight rows or
    // attention scores.
    ScratchArray<float> arena_, x_, normed_;
    kernels::ProductScratch products_;
    ScratchArray<float> input_, output_;
};

}  // namespace platform::whisper
