#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const std::filesystem::path kData = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio";

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<float>> readAll(platform::AudioFile& file) {
    std::vector<std::vector<float>> planes(file.channelCount(), std::vector<float>(static_cast<std::size_t>(file.length())));
    std::vector<float*> pointers;
    for (auto& plane : planes) pointers.push_back(plane.data());
    const auto got = file.read(pointers, file.length());
    for (auto& plane : planes) plane.resize(static_cast<std::size_t>(got));
    return planes;
}

TEST(AudioFile, ReadsFormatsOfTheFixtures) {
    struct Case {
        const char* name;
        double rate;
        std::uint32_t channels;
        std::int64_t frames;
    };
    for (const Case& c : {Case{"speech-16k-mono.wav", 16000, 1, 55015}, Case{"speech-16k-mono.flac", 16000, 1, 55015},
                          Case{"speech-44k1-stereo.wav", 44100, 2, 211438}, Case{"speech-48k-mono-24bit.wav", 48000, 1, 230137}}) {
        SCOPED_TRACE(c.name);
        auto file = platform::AudioFile::open(kData / c.name);
        EXPECT_EQ(file.sampleRate(), c.rate);
        EXPECT_EQ(file.channelCount(), c.channels);
        EXPECT_EQ(file.length(), c.frames);
        const auto planes = readAll(file);
        ASSERT_EQ(planes.size(), c.channels);
        EXPECT_EQ(static_cast<std::int64_t>(planes[0].size()), c.frames);
        EXPECT_EQ(file.framePosition(), c.frames);
    }
}

TEST(AudioFile, FlacAndWavHoldTheSameSpeech) {
    // The two fixtures were made from one recording (with independent
    // dither), so they agree to within a few steps of 16 bits.
    auto wav = platform::AudioFile::open(kData / "speech-16k-mono.wav");
    auto flac = platform::AudioFile::open(kData / "speech-16k-mono.flac");
    const auto a = readAll(wav)[0];
    const auto b = readAll(flac)[0];
    ASSERT_EQ(a.size(), b.size());
    float peak = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 2e-4f) << i;
        peak = std::max(peak, std::abs(a[i]));
    }
    EXPECT_GT(peak, 0.1f);
}

TEST(AudioFile, MemoryFileMatchesDiskFileAndSeeks) {
    auto disk = platform::AudioFile::open(kData / "speech-44k1-stereo.wav");
    auto memory = platform::AudioFile::openMemory(readBytes(kData / "speech-44k1-stereo.wav"));
    const auto whole = readAll(disk);
    memory.setFramePosition(1000);
    std::vector<float> left(500), right(500);
    float* planes[] = {left.data(), right.data()};
    ASSERT_EQ(memory.read(planes, 500), 500);
    EXPECT_EQ(memory.framePosition(), 1500);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), whole[0].begin() + 1000));
    EXPECT_TRUE(std::equal(right.begin(), right.end(), whole[1].begin() + 1000));
}

TEST(AudioFile, ReadPastTheEndWritesOnlyTheFramesThatExist) {
    auto file = platform::AudioFile::open(kData / "speech-16k-mono.wav");
    file.setFramePosition(file.length() - 10);
    std::vector<float> plane(20, 42.0f);
    float* planes[] = {plane.data()};
    EXPECT_EQ(file.read(planes, 20), 10);
    for (std::size_t i = 10; i < plane.size(); ++i) EXPECT_EQ(plane[i], 42.0f);
    EXPECT_EQ(file.read(planes, 20), 0);
}

TEST(AudioFile, TruncatedFileReadsWhatIsThere) {
    auto bytes = readBytes(kData / "speech-16k-mono.wav");
    bytes.resize(44 + 2 * 1000);  // header plus 1,000 16-bit frames of the 55,015 the header promises
    auto file = platform::AudioFile::openMemory(bytes);
    EXPECT_EQ(readAll(file)[0].size(), 1000u);
}

TEST(AudioFile, RejectsMissingAndNonAudioInput) {
    EXPECT_THROW(platform::AudioFile::open(kData / "no-such-file.wav"), platform::AudioFileError);
    const std::string text = "this is not a sound file at all, just text";
    EXPECT_THROW(platform::AudioFile::openMemory(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
                 platform::AudioFileError);
    EXPECT_THROW(platform::AudioFile::openMemory({}), platform::AudioFileError);
}

TEST(AudioFile, RejectsAHeaderWithSampleRateZero) {
    auto bytes = readBytes(kData / "speech-16k-mono.wav");
    // The canonical WAV header keeps the sample rate at byte 24 and the byte rate at 28.
    for (int i = 24; i < 32; ++i) bytes[static_cast<std::size_t>(i)] = 0;
    EXPECT_THROW(platform::AudioFile::openMemory(bytes), platform::AudioFileError);
}

}  // namespace
