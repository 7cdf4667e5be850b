/*
 * Checks that AudioFile reads audio from disk or from a byte span into separate per-channel
 * buffers. The tests cover the fixtures' format and length, agreement between the WAV and FLAC
 * copies, seeking, short reads at the end and on truncated data, and refusal of missing, non-audio
 * and implausible headers. readAll drains a file through one buffer per channel, and aiffWithRate
 * builds a minimal AIFF in memory so the sample-rate field can be set byte for byte.
 */
#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kData = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio";

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that fails to open gives an empty vector rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<float>> readAll(platform::AudioFile& file) {
    // Buffers are sized for the whole length and then trimmed to the count read() returns, so a
    // file holding fewer frames than its header claims yields shorter planes.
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
        // Draining the file leaves the read position at its length.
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
        // The tolerance of 2e-4 is about six steps of 16 bits, since one step is 1/32768, about
        // 3.05e-5.
        ASSERT_NEAR(a[i], b[i], 2e-4f) << i;
        peak = std::max(peak, std::abs(a[i]));
    }
    // Guards against both fixtures being near silence, which would let the tolerance pass
    // trivially.
    EXPECT_GT(peak, 0.1f);
}

TEST(AudioFile, MemoryFileMatchesDiskFileAndSeeks) {
    auto disk = platform::AudioFile::open(kData / "speech-44k1-stereo.wav");
    auto memory = platform::AudioFile::openMemory(readBytes(kData / "speech-44k1-stereo.wav"));
    const auto whole = readAll(disk);
    memory.setFramePosition(1000);
    std::vector<float> left(500), right(500);
    float* planes[] = {left.data(), right.data()};
    // Reading 500 frames from frame 1000 must advance the position to 1500 and match the same
    // slice of the disk read.
    ASSERT_EQ(memory.read(planes, 500), 500);
    EXPECT_EQ(memory.framePosition(), 1500);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), whole[0].begin() + 1000));
    EXPECT_TRUE(std::equal(right.begin(), right.end(), whole[1].begin() + 1000));
}

TEST(AudioFile, ReadPastTheEndWritesOnlyTheFramesThatExist) {
    auto file = platform::AudioFile::open(kData / "speech-16k-mono.wav");
    file.setFramePosition(file.length() - 10);
    // The 42.0 sentinel shows that frames past the end are left untouched.
    std::vector<float> plane(20, 42.0f);
    float* planes[] = {plane.data()};
    EXPECT_EQ(file.read(planes, 20), 10);
    for (std::size_t i = 10; i < plane.size(); ++i) EXPECT_EQ(plane[i], 42.0f);
    // At the end, a further read returns zero frames.
    EXPECT_EQ(file.read(planes, 20), 0);
}

TEST(AudioFile, TruncatedFileReadsWhatIsThere) {
    auto bytes = readBytes(kData / "speech-16k-mono.wav");
    bytes.resize(44 + 2 * 1000);  // header plus 1,000 16-bit frames of the 55,015 the header promises
    auto file = platform::AudioFile::openMemory(bytes);
    // A data chunk shorter than the header promises is read as far as it goes instead of failing.
    EXPECT_EQ(readAll(file)[0].size(), 1000u);
}

TEST(AudioFile, RejectsMissingAndNonAudioInput) {
    EXPECT_THROW(platform::AudioFile::open(kData / "no-such-file.wav"), platform::AudioFileError);
    const std::string text = "this is not a sound file at all, just text";
    EXPECT_THROW(platform::AudioFile::openMemory(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
                 platform::AudioFileError);
    // An empty span is refused as well.
    EXPECT_THROW(platform::AudioFile::openMemory({}), platform::AudioFileError);
}

TEST(AudioFile, RejectsAHeaderWithSampleRateZero) {
    auto bytes = readBytes(kData / "speech-16k-mono.wav");
    // The canonical WAV header keeps the sample rate at byte 24 and the byte rate at 28.
    for (int i = 24; i < 32; ++i) bytes[static_cast<std::size_t>(i)] = 0;
    EXPECT_THROW(platform::AudioFile::openMemory(bytes), platform::AudioFileError);
}

// A mono 16-bit AIFF of 100 silent frames whose rate is the given 80-bit
// extended float (sign and exponent, then the 64-bit mantissa, big-endian).
std::vector<std::uint8_t> aiffWithRate(const std::array<std::uint8_t, 10>& rate) {
    constexpr std::uint32_t frames = 100;
    std::vector<std::uint8_t> bytes;
    const auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(t[i]));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    const auto u16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    };
    text("FORM");
    // The FORM size counts the AIFF tag (4), the COMM header and body (8 + 18), the SSND header
    // (8), its offset and block size (8) and 2 bytes per frame, which is 246 for 100 frames.
    u32(4 + 8 + 18 + 8 + 8 + frames * 2);
    text("AIFF");
    text("COMM");
    u32(18);
    // COMM body: 1 channel, the frame count, 16 bits per sample, then the 10-byte rate.
    u16(1);
    u32(frames);
    u16(16);
    bytes.insert(bytes.end(), rate.begin(), rate.end());
    text("SSND");
    u32(8 + frames * 2);
    // An offset and block size of zero put the samples right after these fields.
    u32(0);
    u32(0);
    bytes.resize(bytes.size() + frames * 2, 0);
    return bytes;
}

TEST(AudioFile, AiffRatesNoRecorderUsesAreRefused) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 10> rate;
    };
    // The reader stands in 67,108,864 Hz for the first two and 800,000,000 Hz
    // for the third.
    const Case refused[] = {
        {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"not a number", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"2^63", {0x40, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"1 MHz", {0x40, 0x12, 0xF4, 0x24, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            const auto file = platform::AudioFile::openMemory(aiffWithRate(c.rate));
            // Opening instead of throwing is a failure, reported with the rate the reader settled
            // on.
            ADD_FAILURE() << "opened at " << file.sampleRate() << " Hz";
        } catch (const platform::AudioFileError& error) {
            // Every refused rate must give this exact message.
            EXPECT_STREQ(error.what(), "Invalid sample rate in audio file header: above 768000 Hz");
        }
    }
    // The highest rate in use, and the engine's own, open.
    EXPECT_EQ(platform::AudioFile::openMemory(aiffWithRate({0x40, 0x12, 0xBB, 0x80, 0, 0, 0, 0, 0, 0})).sampleRate(), 768000);
    const auto speech = platform::AudioFile::openMemory(aiffWithRate({0x40, 0x0C, 0xFA, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(speech.sampleRate(), 16000);
    // The length comes from the COMM frame count of 100.
    EXPECT_EQ(speech.length(), 100);
}

}  // namespace
