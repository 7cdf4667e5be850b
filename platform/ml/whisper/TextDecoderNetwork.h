#pragma once

// The Whisper text decoder, one token per call, with the self-attention
// key-value cache kept by the host:
//
//   inputs  "input_ids" int32 [1], "cache_length" int32 [1],
//           "key_cache", "value_cache" float16 [1, L*d, 1, S] (layer l on rows l*d ..),
//           "kv_cache_update_mask" int32 [1, S], "decoder_key_padding_mask" float16 [1, S],
//           "encoder_output_embeds" [1, d, 1, 1500]
//   outputs "logits" float16 [1, 1, V], "key_cache_updates", "value_cache_updates"
//           float16 [1, L*d, 1, 1], optional "alignment_heads_weights" float16 [1, 1500]
//
// The contract: the fed token's key and value take the place of the cache
// slot where "kv_cache_update_mask" is 1 (the host writes them there after
// the call); attention covers exactly the slots where
// "decoder_key_padding_mask" is 0; "cache_length" chooses only the position
// embedding, never the slot or the attention range.
//
// Decoding one token is bound by memory bandwidth, so the weights are read
// as fp16 straight from the mapped weight file. The cross-attention keys and
// values depend only on the encoder output: they are computed once per
// encoder output (keyed by the array's identity, or by a hash of its contents
// when the caller gives none) rather than once per token.
//
// Threads: one prediction at a time (CompiledModel serialises them), since
// every step works in the network's own scratch; a prediction spreads its
// products over the shared ThreadPool itself.

#include <optional>
#include <vector>

#include "platform/ml/Network.h"
#include "platform/ml/ScratchArray.h"
#include "platform/ml/TiledProducts.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

class TextDecoderNetwork final : public Network {
public:
    TextDecoderNetwork(const WhisperDimensions& dims, std::shared_ptr<const WeightFile> weights, int64_t cacheLength,
                       std::vector<std::pair<int64_t, int64_t>> alignmentHeads, std::string sourceName);
    static std::unique_ptr<Network> make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights);

    const WhisperDimensions& dimensions() const { return dims_; }

    void predict(const FeatureMap& inputs, const FeatureMap& outputs) override;

    // Bytes of weights one token reads (for the bandwidth bound of benchmarks).
    size_t weightBytesPerToken() const;
    // How often the cross-attention keys and values were computed.
    uint64_t crossAttentionComputations() const { return crossComputations_; }

private:
    // An fp16 matrix [rows x cols]: a view into the mapped file, or an owned
    // copy when the file holds fp32 or the data is not 2-byte aligned.
    struct HalfMatrix {
        const uint16_t* data = nullptr;
        std::vector<uint16_t> owned;
        int64_t rows = 0, cols = 0;
    };
    struct Layer {
        std::vector<float> selfNormWeight, selfNormBias, crossNormWeight, crossNormBias, mlpNormWeight, mlpNormBias;
        HalfMatrix query, key, value, out, crossQuery, crossOut, fc1, fc2;
        std::vector<float> queryBias, valueBias, outBias, crossQueryBias, crossOutBias, fc1Bias, fc2Bias;
        // Read once per encoder output, widened then tile by tile for sgemm.
        const WeightTensor *crossKeyWeight, *crossValueWeight;
        std::vector<float> crossValueBias;
    };
    struct MatVec {
        const HalfMatrix* matrix;
        const float* x;
        float* y;
    };
    struct Run {
        int64_t begin, end;  // open cache slots [begin, end)
    };

    HalfMatrix halfMatrix(const std::string& name, std::initializer_list<int64_t> shape) const;
    void matVecs(std::initializer_list<MatVec> products);
    void prepareCrossAttention(const TensorView& encoderOutput);
    void selfAttention(size_t layerIndex, const TensorView& keyCache, const TensorView& valueCache);
    void crossAttention(size_t layerIndex, bool wantAlignment);

    // One step of predict(): the token and position checked, the cache
    // slots planned from the masks, then the layers computed and written out.
    void checkStep(int32_t token, int32_t position) const;
    void planAttention(const TensorView& updateMask, const TensorView& paddingMask);
    void embed(int32_t token, int32_t position);
    void selfAttentionBlock(size_t layerIndex, const TensorView& keyCache, const TensorView& valueCache, float scale);
    void crossAttentionBlock(size_t layerIndex, bool wantAlignment, float scale);
    void mlpBlock(size_t layerIndex);
    // x += projected + bias: the residual after each block's output product.
    void addProjection(const std::vector<float>& bias);
    void writeOutputs(const FeatureMap& outputs, const TensorView* alignmentOutput);
    [[noreturn]] void invalid(const std::string& problem) const;

    WhisperDimensions dims_;
    std::shared_ptr<const WeightFile> weights_;
    int64_t cacheSlots_;
    std::vector<std::pair<int64_t, int64_t>> alignmentHeads_;
    std::string sourceName_;
    HalfMatrix tokenEmbedding_;
    std::vector<float> positions_;  // [n_text_ctx x d]
    std::vector<Layer> layers_;
    std::vector<float> finalNormWeight_, finalNormBias_;

    // Cross-attention keys per layer, [heads x 1500 x headSize] fp16, and
    // values, [d x 1500] fp16.
    std::vector<std::vector<uint16_t>> crossKeys_, crossValues_;
    std::optional<uint64_t> crossIdentity_;
    uint64_t crossComputations_ = 0;

    // Per-step state and scratch, sized once.
    std::vector<Run> runs_;
    int64_t updateSlot_ = 0;
    bool selfOpen_ = true;
    int64_t openCount_ = 0;
    std::vector<float> x_, normed_, query_, key_, value_, attention_, projected_, hidden_, logits_;
    std::vector<float> selfPartial_;    // [d]: one head's share of a run of cache slots
    std::vector<float> headScores_;     // [heads x max(S + 1, 1500)]
    std::vector<float> alignment_;      // [heads x 1500] of the current layer
    std::vector<float> alignmentSum_;   // [1500]
    // Scratch of the cross-attention preparation, handed back after it.
    ScratchArray<float> encoder_, crossScratch_, crossProduct_;
    kernels::ProductScratch products_;
    std::vector<float> keyUpdates_, valueUpdates_;
    std::vector<uint16_t> halfScratch_;
};

}  // namespace platform::whisper
