/*
 * Checks the energy helpers of AudioProcessor and the frame-by-frame decisions of EnergyVAD. The
 * tests cover relative and absolute energy, recent-voice detection, and how samples split into
 * frames, including overlap and a partial last frame. They also cover how frames turn into sample
 * ranges and seconds, the search for the longest run of silent frames, and which constructor
 * arguments are rejected with WhisperError.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/EnergyVAD.h"
#include "ZazizirOda/core/WhisperError.h"

namespace {

using zaziziroda::ActivityRange;
using zaziziroda::AudioProcessor;
using zaziziroda::EnergyVAD;

// A constant signal's RMS equals its value, so each case below can name its RMS directly.
std::vector<float> constant(std::size_t count, float value) { return std::vector<float>(count, value); }

// The default cases map -60 dB (RMS 0.001) to 0 and full scale to 1, linearly in dB: 0.0316228 is
// -30 dB, halfway, so 0.5. With a 0.01 reference (-40 dB), 0.1 (-20 dB) is also halfway. Silence
// and an infinite reference both give 0 rather than NaN.
TEST(AudioEnergy, RelativeEnergy) {
    const struct {
        float rms;
        std::optional<float> reference;
        float expected;
    } cases[] = {
        {1.0f, std::nullopt, 1.0f},      // full scale
        {0.0316228f, std::nullopt, 0.5f},  // -30 dB against -60 dB
        {0.001f, std::nullopt, 0.0f},    // at the reference
        {0.0001f, std::nullopt, 0.0f},   // below it: clamped
        {0.1f, 0.01f, 0.5f},
        {0.0f, std::nullopt, 0.0f},      // silence: -inf dB
        {0.5f, std::numeric_limits<float>::infinity(), 0.0f},  // no floor yet
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(constant(100, c.rms), c.reference), c.expected, 1e-4f) << c.rms;
    }
}

TEST(AudioEnergy, EnergyOfASignal) {
    const std::vector<float> signal{0.5f, -1.0f, 0.25f, -0.5f};
    const auto energy = AudioProcessor::calculateEnergy(signal);
    // avg is the RMS, the square root of the mean of the squares; max and min are taken over
    // magnitudes, so -1.0 gives max 1 and 0.25 is the smallest.
    EXPECT_NEAR(energy.avg, std::sqrt((0.25f + 1 + 0.0625f + 0.25f) / 4), 1e-6f);
    EXPECT_EQ(energy.max, 1.0f);
    EXPECT_EQ(energy.min, 0.25f);
    EXPECT_EQ(AudioProcessor::calculateAverageEnergy({}), 0.0f);
}

TEST(AudioEnergy, RecentVoice) {
    std::vector<float> energy(30, 0.0f);
    energy[15] = 0.9f;  // among entries 10 ... 19
    // With 30 entries and 2.0 as the second argument, the entry at 15 counts but the one at 25
    // does not. Moving to 0.5 brings the newest five into range, so 25 counts. A negative value
    // and an empty history never report voice.
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energy, 2.0f, 0.5f));
    energy[15] = 0;
    energy[25] = 0.9f;  // among the newest 10: left out
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energy, 2.0f, 0.5f));
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energy, 0.5f, 0.5f));  // the newest 5
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energy, -1.0f, 0.5f));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected({}, 2.0f, 0.5f));
}

TEST(EnergyVAD, FramesCoverTheSamples) {
    EnergyVAD vad;
    std::vector<float> samples(16001, 0.0f);
    // 16001 samples give 11 decisions, so the single leftover sample gets its own frame. Its
    // energy is judged on that sample alone and passes the threshold.
    samples[16000] = 1.0f;  // the 11th frame holds only this sample
    const auto decisions = vad.voiceActivity(samples);
    ASSERT_EQ(decisions.size(), 11u);
    EXPECT_TRUE(decisions[10]);
    EXPECT_FALSE(decisions[9]);
    EXPECT_TRUE(vad.voiceActivity({}).empty());
}

TEST(EnergyVAD, OverlapReachesIntoTheNextFrame) {
    // Frames of 1600 samples read 400 more past their end, so frame 0 spans samples 0 to 1999 and
    // sees the loud block at 1600 to 1999, as frame 1 does. Overlap adds no frames: 16000 samples
    // still give 10.
    EnergyVAD vad(16000, 1600, 400, 0.02f);
    std::vector<float> samples(16000, 0.0f);
    std::fill(samples.begin() + 1600, samples.begin() + 2000, 1.0f);  // frame 1, and frame 0's overlap
    const auto decisions = vad.voiceActivity(samples);
    ASSERT_EQ(decisions.size(), 10u);
    EXPECT_TRUE(decisions[0]);
    EXPECT_TRUE(decisions[1]);
    EXPECT_FALSE(decisions[2]);
}

TEST(EnergyVAD, ThresholdIsStrict) {
    // A constant 0.5 signal has energy exactly 0.5 and is not voice, while 0.51 is, so a frame
    // must exceed the threshold.
    EnergyVAD vad(16000, 4, 0, 0.5f);
    EXPECT_EQ(vad.voiceActivity(constant(4, 0.5f)), std::vector<bool>{false});
    EXPECT_EQ(vad.voiceActivity(constant(4, 0.51f)), std::vector<bool>{true});
}

TEST(EnergyVAD, ActiveChunksAndTimes) {
    // Each frame is 1600 samples (0.1 s). Frames 0 and 1 are loud, frame 2 is silent, and frame 3
    // holds the last 1200 loud samples, so the second range ends at 6000, not 6400. In seconds
    // that is 0.3 to 6000/16000 = 0.375. Frame 3 starts at 3 × 1600 = 4800 samples, which is 0.3
    // s.
    EnergyVAD vad(16000, 1600, 0, 0.02f);
    std::vector<float> samples(6000, 0.0f);
    std::fill(samples.begin(), samples.begin() + 3200, 0.5f);
    std::fill(samples.begin() + 4800, samples.end(), 0.5f);
    EXPECT_EQ(vad.calculateActiveChunks(samples), (std::vector<ActivityRange>{{0, 3200}, {4800, 6000}}));
    EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(samples), vad.calculateActiveChunks(samples));
    EXPECT_EQ(vad.calculateSeekTimestamps(samples), (std::vector<std::pair<float, float>>{{0.0f, 0.2f}, {0.3f, 0.375f}}));
    EXPECT_EQ(vad.voiceActivityClipTimestamps(samples), (std::vector<float>{0.0f, 0.2f, 0.3f, 0.375f}));
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(3), 4800);
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(3), 0.3f);
}

// Results are half-open frame ranges. In the first case the two runs of length 2 tie and the
// earlier one wins. In the second, a run reaching the end is closed at the vector's size, 6.
TEST(EnergyVAD, LongestSilence) {
    EnergyVAD vad;
    using Result = std::optional<ActivityRange>;
    EXPECT_EQ(vad.findLongestSilence({false, false, true, false, false, true}), (Result{ActivityRange{0, 2}}));
    EXPECT_EQ(vad.findLongestSilence({true, false, true, false, false, false}), (Result{ActivityRange{3, 6}}));
    EXPECT_EQ(vad.findLongestSilence({true, true}), std::nullopt);
    EXPECT_EQ(vad.findLongestSilence({}), std::nullopt);
    EXPECT_EQ(vad.findLongestSilence({false}), (Result{ActivityRange{0, 1}}));
}

// 0.00001 s at 16000 Hz is 0.16 samples, which becomes a zero-length frame and is refused, as are
// a zero frame length, a zero rate and a negative overlap.
TEST(EnergyVAD, RejectsFramesOfNoSamples) {
    EXPECT_THROW(EnergyVAD(16000, 0, 0, 0.02f), zaziziroda::WhisperError);
    EXPECT_THROW(EnergyVAD::withDurations(16000, 0.00001f, 0, 0.02f), zaziziroda::WhisperError);
    EXPECT_THROW(EnergyVAD(0, 1600, 0, 0.02f), zaziziroda::WhisperError);
    EXPECT_THROW(EnergyVAD(16000, 1600, -1, 0.02f), zaziziroda::WhisperError);
    EXPECT_EQ(EnergyVAD::withDurations(16000, 0.1f, 0.0f, 0.02f).frameLengthSamples(), 1600);
}

}  // namespace
