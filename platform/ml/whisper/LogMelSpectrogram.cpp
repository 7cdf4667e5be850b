/*
 * Turns one window of audio into log-mel features. Each frame is cut from the reflect-padded
 * signal and multiplied, in one matrix product, by a precomputed basis of windowed cosines and
 * sines. Each bin's real and imaginary parts are squared into power and projected through the mel
 * filter bank, then the values are log-scaled, clamped and rescaled. The constructor builds the
 * basis once and sizes the per-window scratch, which compute hands back at the end of each window.
 * predict adapts non-float or strided features around compute, and make checks the manifest and
 * loads the filter bank.
 */
#include "platform/ml/whisper/LogMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ml/Kernels.h"
#include "platform/ml/MLError.h"
#include "platform/ml/TensorCopy.h"
#include "platform/ml/ThreadPool.h"

namespace platform::whisper {

namespace {

// Half the frame length on each side, so frame t is centred on sample t * kHopLength.
constexpr int64_t kPad = kFFTSize / 2;
constexpr int64_t kBasisWidth = 2 * kFrequencyBins;

// Example: 500 Hz maps to 7.5 mel and 1000 Hz to 15 (breakMel), where the logarithmic part begins.
double hertzToMel(double hertz) {
    // Linear below 1 kHz, logarithmic above (the Slaney scale).
    const double linearStep = 200.0 / 3.0;
    const double breakMel = 1000.0 / linearStep;
    const double logStep = std::log(6.4) / 27.0;
    return hertz < 1000.0 ? hertz / linearStep : breakMel + std::log(hertz / 1000.0) / logStep;
}

// Inverse of hertzToMel with the same constants, switching at 15 mel instead of at 1 kHz.
double melToHertz(double mel) {
    const double linearStep = 200.0 / 3.0;
    const double breakMel = 1000.0 / linearStep;
    const double logStep = std::log(6.4) / 27.0;
    return mel < breakMel ? mel * linearStep : 1000.0 * std::exp(logStep * (mel - breakMel));
}

}  // namespace

// Places melCount + 2 edges evenly on the mel scale from 0 to half the sample rate and converts
// them to hertz. Filter m is a triangle rising from edge m to edge m + 1 and falling to edge m +
// 2. Bin k sits at k * sample rate / kFFTSize hertz, and bins outside the triangle get 0 through
// the max with 0.
std::vector<float> LogMelSpectrogram::melFilterBank(int64_t melCount) {
    std::vector<float> filters(size_t(melCount * kFrequencyBins), 0.0f);
    const double maxMel = hertzToMel(kSpeechSampleRate / 2.0);
    std::vector<double> edges(size_t(melCount + 2));
    for (int64_t i = 0; i < melCount + 2; ++i) edges[size_t(i)] = melToHertz(maxMel * double(i) / double(melCount + 1));
    for (int64_t m = 0; m < melCount; ++m) {
        const double lower = edges[size_t(m)], center = edges[size_t(m + 1)], upper = edges[size_t(m + 2)];
        // Area normalisation: the peak is 2 / (width in hertz), so wider filters at high
        // frequencies get lower peaks.
        const double norm = 2.0 / (upper - lower);
        for (int64_t k = 0; k < kFrequencyBins; ++k) {
            const double hertz = double(k) * kSpeechSampleRate / double(kFFTSize);
            const double rising = (hertz - lower) / (center - lower);
            const double falling = (upper - hertz) / (upper - center);
            filters[size_t(m * kFrequencyBins + k)] = float(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

// Row n of the basis holds, for each bin k, the windowed cos(2πnk/N) and then the windowed −sin. A
// frame times the basis gives the real and imaginary parts of its windowed DFT.
LogMelSpectrogram::LogMelSpectrogram(int64_t melCount, std::vector<float> filters)
    : melCount_(melCount), filters_(std::move(filters)) {
    basis_.resize(size_t(kFFTSize * kBasisWidth));
    for (int64_t n = 0; n < kFFTSize; ++n) {
        // Dividing by kFFTSize rather than kFFTSize − 1 gives the periodic Hann window.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(kFFTSize));
        for (int64_t k = 0; k < kFrequencyBins; ++k) {
            // (n * k) mod N keeps the angle exact for large products.
            const double angle = 2.0 * std::numbers::pi * double((n * k) % kFFTSize) / double(kFFTSize);
            basis_[size_t(n * kBasisWidth + k)] = float(window * std::cos(angle));
            basis_[size_t(n * kBasisWidth + kFrequencyBins + k)] = float(-window * std::sin(angle));
        }
    }
    frames_.resize(size_t(kMelFrames * kFFTSize));
    frequencyBins_.resize(size_t(kMelFrames * kBasisWidth));
    power_.resize(size_t(kMelFrames * kFrequencyBins));
    mel_.resize(size_t(kMelFrames * melCount_));
}

void LogMelSpectrogram::compute(const float* audio, float* features) {
    // Centred frames over the reflect-padded signal: padded[i] = audio[|i - pad|]
    // mirrored at both ends without repeating the edge sample.
    auto padded = [audio](int64_t i) {
        // Example with kPad 200: i = 0 gives j = −200, read as audio[200]. On the right, j =
        // 480,000 becomes 2 * 479,999 − 480,000 = 479,998.
        int64_t j = i - kPad;
        if (j < 0) j = -j;
        if (j >= kWindowSamples) j = 2 * (kWindowSamples - 1) - j;
        return audio[j];
    };
    // Frames are gathered in parallel, 64 per chunk; each task writes only its own rows of
    // frames_.
    ThreadPool::shared().parallelFor(size_t(kMelFrames), 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* frame = frames_.data() + t * kFFTSize;
            const int64_t start = int64_t(t) * kHopLength;
            // Interior frames are copied straight from the audio; only frames reaching past either
            // end take the mirrored path. With hop 160, frame 0 starts at 0 < 200, and the last
            // frame, starting at 479,840, would end at 480,040, past 480,000.
            if (start >= kPad && start + kFFTSize - kPad <= kWindowSamples) {
                std::copy_n(audio + start - kPad, kFFTSize, frame);
            } else {
                for (int64_t n = 0; n < kFFTSize; ++n) frame[n] = padded(start + n);
            }
        }
    });
    // One product of the [3000 x 400] frames by the [400 x 402] basis gives every frame's 201 real
    // parts followed by its 201 imaginary parts.
    kernels::matmul(frames_.data(), basis_.data(), frequencyBins_.data(), size_t(kMelFrames), size_t(kBasisWidth),
                    size_t(kFFTSize), false, 1.0f, 0.0f, size_t(kFFTSize), size_t(kBasisWidth), size_t(kBasisWidth));
    for (int64_t t = 0; t < kMelFrames; ++t) {
        const float* row = frequencyBins_.data() + t * kBasisWidth;
        float* out = power_.data() + t * kFrequencyBins;
        // The power of bin k is re² + im², taken from the two halves of the product row.
        for (int64_t k = 0; k < kFrequencyBins; ++k) out[k] = row[k] * row[k] + row[kFrequencyBins + k] * row[kFrequencyBins + k];
    }
    // Projects each frame's 201 powers onto the melCount filter rows, giving mel_ as [3000 x
    // melCount], frame-major.
    kernels::linear(power_.data(), size_t(kMelFrames), size_t(kFrequencyBins), filters_.data(), nullptr,
                    size_t(melCount_), mel_.data());
    float maximum = -INFINITY;
    for (float& value : mel_) {
        // The 1e-10 floor keeps log10 finite for silent bins, so no value falls below −10.
        value = std::log10(std::max(value, 1e-10f));
        maximum = std::max(maximum, value);
    }
    // The clamp is relative to the loudest value of this window. With a maximum of 2, values below
    // −6 become −6; then (x + 4) / 4 maps 2 to 1.5 and −6 to −0.5.
    const float floor = maximum - 8.0f;
    for (int64_t t = 0; t < kMelFrames; ++t) {
        for (int64_t m = 0; m < melCount_; ++m) {
            // Transposes while writing, because features are mel-major, [melCount x 3000].
            features[m * kMelFrames + t] = (std::max(mel_[size_t(t * melCount_ + m)], floor) + 4.0f) / 4.0f;
        }
    }
    for (ScratchArray<float>* scratch : {&frames_, &frequencyBins_, &power_, &mel_}) scratch->release();
}

void LogMelSpectrogram::predict(const FeatureMap& inputs, const FeatureMap& outputs) {
    const TensorView& audio = feature(inputs, "audio");
    const TensorView& features = feature(outputs, "melspectrogram_features");
    const float* samples = nullptr;
    // A contiguous float32 input is read in place; any other input is first widened into audio_.
    if (audio.type == MLMultiArrayDataType::float32 && audio.isContiguous()) {
        samples = audio.as<const float>();
    } else {
        audio_.resize(size_t(audio.count()));
        copyToFloat(audio, audio_.data());
        samples = audio_.data();
    }
    // compute always writes into output_, and copyFromFloat converts to the output feature's own
    // type and strides.
    output_.resize(size_t(melCount_ * kMelFrames));
    compute(samples, output_.data());
    copyFromFloat(output_.data(), features);
}

// The audio length and feature shape are fixed; the mel count comes from
// WhisperDimensions::forLogMel. Each failure throws invalidModel.
std::unique_ptr<Network> LogMelSpectrogram::make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) {
    const WhisperDimensions dims = WhisperDimensions::forLogMel(manifest);
    const DeclaredFeature& audio = manifest.requireInput("audio", MLMultiArrayDataType::float32);
    if (audio.shape != std::vector<int64_t>{kWindowSamples}) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": input 'audio' must have shape [480000]");
    }
    const DeclaredFeature* features = manifest.output("melspectrogram_features");
    // Any float element type is accepted for the features; only int32 is rejected.
    if (!features || features->shape != std::vector<int64_t>{1, dims.melCount, 1, kMelFrames} ||
        features->elementType == MLMultiArrayDataType::int32) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": output 'melspectrogram_features' must be a float array of shape [1, " +
                                 std::to_string(dims.melCount) + ", 1, 3000]");
    }
    if (!weights) {
        throw MLError(MLErrorCode::invalidModel,
                             manifest.sourceName + ": the log-mel network needs a weight file with 'mel_filters'");
    }
    return std::make_unique<LogMelSpectrogram>(dims.melCount, weights->float32("mel_filters", {dims.melCount, kFrequencyBins}));
}

}  // namespace platform::whisper
