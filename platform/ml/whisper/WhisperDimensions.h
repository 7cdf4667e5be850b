#pragma once

// The hyper-parameters of a Whisper model, under the names its descriptions
// use, and the fixed sizes of its audio window.

#include <cstdint>

#include "platform/ml/ModelManifest.h"
#include "platform/base/SampleRate.h"

namespace platform::whisper {

inline constexpr int64_t kWindowSamples = 480000;  // 30 s
inline constexpr int64_t kFFTSize = 400;
inline constexpr int64_t kHopLength = 160;
inline constexpr int64_t kMelFrames = 3000;
inline constexpr int64_t kFrequencyBins = kFFTSize / 2 + 1;
inline constexpr int64_t kAudioContext = 1500;  // encoder frames per window

struct WhisperDimensions {
    int64_t melCount = 80;
    int64_t audioState = 0;  // d_model of the encoder
    int64_t audioHeads = 0;
    int64_t audioLayers = 0;
    int64_t vocabularySize = 0;
    int64_t textContext = 448;  // learned decoder positions
    int64_t textState = 0;
    int64_t textHeads = 0;
    int64_t textLayers = 0;

    // Reads the dimensions a network needs from its description's parameters
    // ("n_mels", "n_audio_state", ...). Throws malformedDescription.
    static WhisperDimensions forLogMel(const ModelManifest& manifest);
    static WhisperDimensions forEncoder(const ModelManifest& manifest);
    static WhisperDimensions forDecoder(const ModelManifest& manifest);
};

}  // namespace platform::whisper
