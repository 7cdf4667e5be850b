#pragma once

// Stages for transcribe-task tests that answer where the sound really is.
//
// The audio is silence with square-wave bursts; a burst of amplitude
// 0.1 * k stands for the word " tone<k>" of WordTokenizer. The feature stage
// passes the window's samples through; the encoder stage writes each 20 ms
// frame's RMS level into channel 0 of a [1, 8, 1, 1500] float16 output. The
// burst decoder script (for ScriptedDecoderModel) finds the bursts in that
// output and answers, after the prompt, one timestamped segment per burst:
//   <|start|> tone<k> <|end|>   for a burst that ends inside the window,
//   <|start|> tone<k>           then end of text, for one cut by the window's
//                               end (so the next window must start at it).
// Its alignment rows point at the frames of the answered token. If the
// decoder feeds a prefix the script did not answer, it ends the text at once,
// so wrong caches show up as missing segments.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ScriptedNetworks.h"
#include "ZazizirOda/core/AudioEncoding.h"
#include "ZazizirOda/core/FeatureExtracting.h"

namespace velmorand_test {

struct Burst {
    double start;  // seconds
    double end;
    int level;     // 1 ... 9: amplitude 0.1 * level
};

// Samples at 16 kHz: silence with the bursts.
std::vector<float> burstAudio(double seconds, const std::vector<Burst>& bursts);

class PassThroughFeatures final : public zaziziroda::FeatureExtracting {
public:
    std::optional<std::int64_t> melCount() const override { return std::nullopt; }
    std::optional<std::int64_t> windowSamples() const override { return std::nullopt; }
    std::optional<zaziziroda::FeatureExtractorOutputType> logMelSpectrogram(
        const zaziziroda::AudioProcessorOutputType& audio) override {
        return audio;
    }
};

class EnergyEncoder final : public zaziziroda::AudioEncoding {
public:
    std::optional<std::int64_t> embedSize() const override { return 8; }
    std::optional<zaziziroda::AudioEncoderOutputType> encodeFeatures(
        const zaziziroda::FeatureExtractorOutputType& features) override;
};

// The decoder shape the encoder output fits.
ScriptedDecoderShape burstDecoderShape(bool alignment);
DecoderScript burstScript();

}  // namespace velmorand_test
