#pragma once

// The decoder's context prefill: "task" (0 transcribe, 1 translate) and
// "language" (a language token id) -> "key_cache_prefill" and
// "value_cache_prefill" [1, L*d, 1, n], the cache rows of the n-token prompt
// (start of transcript, language, task).
//
// Above the first layer those rows depend on cross-attention over the audio,
// which the prefill never sees, so they cannot be computed here: the table
// holds the rows the decoder produced over each prompt against the encoder
// output of a silent window, written by the model generator. Weights
// "prefill.key_cache" and "prefill.value_cache" [2, languages, L*d, n];
// parameters "language_token_begin" and "language_count".

#include "platform/ml/Network.h"

namespace platform::whisper {

class DecoderPrefillNetwork final : public Network {
public:
    static std::unique_ptr<Network> make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights);

    DecoderPrefillNetwork(std::shared_ptr<const WeightFile> weights, int64_t languageBegin, int64_t languageCount,
                          int64_t rows, int64_t positions, std::string sourceName);
    void predict(const FeatureMap& inputs, const FeatureMap& outputs) override;

private:
    std::shared_ptr<const WeightFile> weights_;
    const WeightTensor* keys_;
    const WeightTensor* values_;
    int64_t languageBegin_, languageCount_, rows_, positions_;
    std::string sourceName_;
    std::vector<float> scratch_;
};

}  // namespace platform::whisper
