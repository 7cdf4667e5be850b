/*
 * Fakes a speech pipeline whose transcript follows the sound level. burstAudio builds the samples
 * and EnergyEncoder turns them into per-frame RMS levels. The decoder script reads those levels
 * back on every call through findBursts and answersFor. The expected token sequence is therefore
 * recomputed from the encoder output each time, never kept between calls.
 */
#include "BurstNetworks.h"

#include <cmath>

#include "WordTokenizer.h"
#include "platform/base/Float16.h"

namespace velmorand_test {
namespace {

// 1500 frames of 320 samples make 480000 samples, which is 30 s at 16 kHz; one frame is 20 ms.
constexpr std::int64_t kFrames = 1500;
constexpr std::int64_t kSamplesPerFrame = 320;
constexpr float kSilence = 0.02f;

struct FoundBurst {
    std::int64_t first;  // frames
    std::int64_t last;
    int level;
    bool open;  // still sounding at the window's last frame
};

std::vector<FoundBurst> findBursts(const platform::TensorView& encoderOutput) {
    std::vector<FoundBurst> bursts;
    const auto* halves = encoderOutput.as<std::uint16_t>();
    const auto level = [&](std::int64_t frame) {
        return platform::Float16::fromBits(halves[frame * encoderOutput.strides[3]]).toFloat();
    };
    for (std::int64_t f = 0; f < kFrames; ++f) {
        if (level(f) <= kSilence) continue;
        FoundBurst burst{f, f, 0, false};
        float peak = 0;
        while (f < kFrames && level(f) > kSilence) peak = std::max(peak, level(f++));
        burst.last = f - 1;
        // A level-3 burst has RMS about 0.3, so its peak rounds to 3. Partly covered edge frames
        // read lower and don't change the peak.
        burst.level = int(std::lround(peak * 10.0f));
        burst.open = f == kFrames;
        bursts.push_back(burst);
    }
    return bursts;
}

struct Answer {
    std::int64_t token;
    std::int64_t firstFrame;
    std::int64_t lastFrame;
};

std::vector<Answer> answersFor(const std::vector<FoundBurst>& bursts) {
    std::vector<Answer> answers = {{kStartOfTranscript, 0, 0}, {kEnglish, 0, 0}, {kTranscribe, 0, 0}};
    for (const auto& burst : bursts) {
        answers.push_back({kTimeBegin + burst.first, burst.first, burst.first});
        // The word token for level k is toneBegin + k - 1, aligned to every frame of the burst.
        answers.push_back({words::toneBegin + burst.level - 1, burst.first, burst.last});
        // A cut burst gets no closing time token, so the text ends right after its word.
        if (burst.open) break;
        answers.push_back({kTimeBegin + burst.last + 1, burst.last + 1, burst.last + 1});
    }
    // End of text is aligned with the last answer. That is the closing time frame, the cut burst's
    // last frame, or 0 when no burst was found.
    const std::int64_t end = answers.back().lastFrame;
    answers.push_back({kEndOfText, end, end});
    return answers;
}

}  // namespace

std::vector<float> burstAudio(double seconds, const std::vector<Burst>& bursts) {
    // Example: 2.5 s gives 40000 samples. A level-2 burst from 1.0 s to 1.5 s fills samples
    // 16000..23999 with -0.2, 0.2, and so on, which has an RMS of 0.2.
    std::vector<float> samples(std::size_t(std::llround(seconds * 16000)), 0.0f);
    for (const auto& burst : bursts) {
        const auto first = std::size_t(std::llround(burst.start * 16000));
        // An end past the buffer is clamped, and a start at or past the end writes nothing.
        const auto last = std::min(samples.size(), std::size_t(std::llround(burst.end * 16000)));
        for (std::size_t i = first; i < last; ++i) samples[i] = (i % 2 ? 0.1f : -0.1f) * float(burst.level);
    }
    return samples;
}

std::optional<zaziziroda::AudioEncoderOutputType> EnergyEncoder::encodeFeatures(
    const zaziziroda::FeatureExtractorOutputType& features) {
    platform::MLMultiArray output({1, 8, 1, kFrames}, platform::MLMultiArrayDataType::float16);
    const float* samples = features.data<float>();
    const std::int64_t count = features.count();
    for (std::int64_t frame = 0; frame < kFrames; ++frame) {
        double sum = 0;
        // Samples past the end count as zero, but the sum is still divided by the full 320. A
        // half-covered last frame therefore reads lower.
        for (std::int64_t i = frame * kSamplesPerFrame; i < std::min(count, (frame + 1) * kSamplesPerFrame); ++i) {
            sum += double(samples[i]) * samples[i];
        }
        output.at<platform::Float16>({0, 0, 0, frame}) = platform::Float16(float(std::sqrt(sum / kSamplesPerFrame)));
    }
    return output;
}

ScriptedDecoderShape burstDecoderShape(bool alignment) {
    ScriptedDecoderShape shape;
    shape.vocabulary = kVocabularySize;
    shape.encoderWidth = 8;
    shape.encoderFrames = kFrames;
    shape.alignment = alignment;
    return shape;
}

DecoderScript burstScript() {
    return [](const ScriptedCall& call, const platform::TensorView& encoderOutput) {
        const auto answers = answersFor(findBursts(encoderOutput));
        // The prefix ends with the fed token, so its length is the index of the answer due next. A
        // prefix holding only the start token asks for answers[1].
        const std::size_t next = call.prefix.size();
        bool expected = next < answers.size();
        for (std::size_t i = 0; expected && i < next; ++i) expected = call.prefix[i] == answers[i].token;
        // A prefix that differs from the expected one, or that runs past the last answer, yields
        // end of text aligned to frame 0.
        const Answer answer = expected ? answers[next] : Answer{kEndOfText, 0, 0};
        ScriptedAnswer scripted = ScriptedAnswer::choose(answer.token);
        std::vector<float> row(kFrames, 0.0f);
        for (std::int64_t f = answer.firstFrame; f <= std::min(answer.lastFrame, kFrames - 1); ++f) row[f] = 1.0f;
        scripted.alignment = std::move(row);
        return scripted;
    };
}

}  // namespace velmorand_test
