/*
 * Checks AudioFormat's float layout, its value comparison and the validation in make, then
 * AudioPCMBuffer's planes. The buffer tests cover zero-filled storage, one plane per channel or a
 * single interleaved plane, the split between frame length and capacity, copies that share no
 * samples, and misuse that aborts with a message.
 */
#include "platform/audio/AudioPCMBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::AudioFormat;
using platform::AudioPCMBuffer;

TEST(AudioFormatTest, DescribesFloatLayoutAndComparesByValue) {
    const AudioFormat mono(16000, 1);
    const AudioFormat stereo(44100, 2);
    const AudioFormat interleaved(44100, 2, true);
    // Mono and non-interleaved stereo both give 4 bytes per frame, because each plane holds one
    // float per frame; interleaving 2 channels puts both in one plane, giving 8 bytes.
    EXPECT_EQ(mono.bytesPerFrame(), 4u);
    EXPECT_EQ(stereo.bytesPerFrame(), 4u);
    EXPECT_EQ(stereo.planeCount(), 2u);
    EXPECT_EQ(interleaved.bytesPerFrame(), 8u);
    EXPECT_EQ(interleaved.planeCount(), 1u);
    EXPECT_EQ(mono, AudioFormat(16000.0, 1, false));
    EXPECT_NE(stereo, interleaved);
    // Sample rates are compared exactly, so 16000.5 is a different format from 16000.
    EXPECT_NE(mono, AudioFormat(16000.5, 1));
}

TEST(AudioFormatTest, MakeRefusesUnusableValues) {
    EXPECT_TRUE(AudioFormat::make(48000, 6).has_value());
    // Bad values make make() return an empty optional, while the constructor aborts on them.
    EXPECT_FALSE(AudioFormat::make(0, 1).has_value());
    EXPECT_FALSE(AudioFormat::make(-16000, 1).has_value());
    EXPECT_FALSE(AudioFormat::make(std::numeric_limits<double>::quiet_NaN(), 1).has_value());
    EXPECT_FALSE(AudioFormat::make(std::numeric_limits<double>::infinity(), 1).has_value());
    EXPECT_FALSE(AudioFormat::make(16000, 0).has_value());
}

TEST(AudioPCMBufferTest, PlanesAreSeparateAndZeroFilled) {
    AudioPCMBuffer buffer(AudioFormat(16000, 2), 4);
    EXPECT_EQ(buffer.frameLength(), 0u);
    EXPECT_EQ(buffer.frameCapacity(), 4u);
    EXPECT_TRUE(buffer.plane(0).empty());
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Each sample is 10 * channel + frame, so channel 1 frame 0 holds 10 and channel 0 frame 2
        // holds 2, which keeps the two planes apart in the checks below.
        for (std::uint32_t f = 0; f < 4; ++f) buffer.floatChannelData(c)[f] = static_cast<float>(10 * c + f);
    }
    // plane() spans only frameLength frames, so it was empty at length 0 and now spans 3.
    buffer.setFrameLength(3);
    ASSERT_EQ(buffer.plane(1).size(), 3u);
    EXPECT_EQ(buffer.plane(0)[2], 2.0f);
    EXPECT_EQ(buffer.plane(1)[0], 10.0f);
    EXPECT_EQ(buffer.floatChannelData(0)[3], 3.0f);  // capacity beyond the length stays addressable

    // The copy is taken before channel 0 frame 0 is overwritten; it keeps 0 because it shares no
    // storage with the original.
    const AudioPCMBuffer copy = buffer;
    buffer.floatChannelData(0)[0] = -1.0f;
    EXPECT_EQ(copy.plane(0)[0], 0.0f);
    EXPECT_EQ(copy.frameLength(), 3u);
}

TEST(AudioPCMBufferTest, InterleavedBufferHasOnePlaneOfAllChannels) {
    AudioPCMBuffer buffer(AudioFormat(48000, 3, true), 5);
    EXPECT_EQ(buffer.planeCount(), 1u);
    buffer.setFrameLength(5);
    // One interleaved plane holds 3 channels times 5 frames, which is 15 samples.
    EXPECT_EQ(buffer.plane(0).size(), 15u);
    for (float sample : buffer.plane(0)) EXPECT_EQ(sample, 0.0f);
}

TEST(AudioPCMBufferTest, ZeroCapacityStillGivesValidPlanes) {
    AudioPCMBuffer buffer(AudioFormat(16000, 2), 0);
    // Even at zero capacity each plane pointer is non-null.
    EXPECT_NE(buffer.floatChannelData(1), nullptr);
    EXPECT_TRUE(buffer.plane(1).empty());
}

TEST(AudioPCMBufferDeathTest, MisuseStopsTheProgram) {
    AudioPCMBuffer buffer(AudioFormat(16000, 1), 2);
    // Length 3 exceeds capacity 2; mono has only plane 0; the constructor rejects rate 0.
    EXPECT_DEATH(buffer.setFrameLength(3), "exceeds the frame capacity");
    EXPECT_DEATH(buffer.floatChannelData(1), "no such plane");
    EXPECT_DEATH(AudioFormat(0, 1), "sample rate must be positive");
}

}  // namespace
