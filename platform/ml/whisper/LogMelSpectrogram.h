#pragma once

// The log-mel front end: 480,000 samples -> [n_mels x 3000] features, as the
// Whisper models were trained on (400-point periodic Hann window, hop 160,
// reflect-padded centred frames, power at each frequency, mel filter bank, log10 with a
// floor of 1e-10, clamped to 8 below the maximum, then (x + 4) / 4).

#include <vector>

#include "platform/ml/Network.h"
#include "platform/ml/ScratchArray.h"
#include "platform/ml/whisper/WhisperDimensions.h"

namespace platform::whisper {

class LogMelSpectrogram final : public Network {
public:
    // `filters` is the mel filter bank [melCount x 201].
    LogMelSpectrogram(int64_t melCount, std::vector<float> filters);
    static std::unique_ptr<Network> make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights);

    int64_t melCount() const { return melCount_; }

    // audio: kWindowSamples floats; features: [melCount x kMelFrames].
    void compute(const float* audio, float* features);

    void predict(const FeatureMap& inputs, const FeatureMap& outputs) override;

    // The filter bank the published models use (Slaney-style mel scale and
    // area normalisation), for writing new model folders.
    static std::vector<float> melFilterBank(int64_t melCount);

private:
    int64_t melCount_;
    std::vector<float> filters_;  // [melCount x 201]
    std::vector<float> basis_;    // [400 x 402]: windowed cosines then sines
    // Scratch of one window, handed back when it is done.
    ScratchArray<float> frames_;   // [3000 x 400]
    ScratchArray<float> frequencyBins_; // [3000 x 402]
    ScratchArray<float> power_;    // [3000 x 201]
    ScratchArray<float> mel_;      // [3000 x melCount]
    std::vector<float> audio_;    // scratch for a strided input
    std::vector<float> output_;   // scratch for a strided output
};

}  // namespace platform::whisper
