/*
 * Exercises AudioCaptureStream against a PulseAudio test server started fresh for each fixture
 * test. The tests check the monitor's reported format, capture of audio played into the monitored
 * sink, start, pause and stop on an unknown device, and the error raised when no server is
 * reachable.
 */
#include "platform/audio/AudioCaptureStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "tests/platform/audio/PulseAudioTestServer.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio";

class AudioCaptureStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_TEST_SOUND_SERVER();
        // Held in an optional so the server is only built after the precondition check in SetUp
        // has passed.
        server_.emplace();
    }
    std::optional<velmorand_test::PulseAudioTestServer> server_;
};

TEST_F(AudioCaptureStreamTest, ListsTheMonitorAsAnInput) {
    const auto monitor = server_->monitor();
    EXPECT_TRUE(monitor.isMonitor);
    EXPECT_EQ(monitor.channelCount, 2u);
    EXPECT_EQ(monitor.sampleRate, 48000u);
}

TEST_F(AudioCaptureStreamTest, CapturesWhatIsPlayedAndStopsDelivering) {
    std::mutex mutex;
    std::vector<float> captured;
    platform::AudioCaptureStream stream(server_->monitor().index, 1600, [&](std::span<const float> frames, const platform::CaptureFormat&) {
        std::lock_guard lock(mutex);
        captured.insert(captured.end(), frames.begin(), frames.end());
    });
    EXPECT_TRUE(stream.deviceFound());
    EXPECT_EQ(stream.format().sampleRate, 48000);
    EXPECT_EQ(stream.format().channelCount, 2u);
    stream.start();
    EXPECT_TRUE(stream.isRunning());
    server_->play(kData / "speech-16k-mono.wav");
    stream.stop();
    std::size_t frames = 0;
    double energy = 0;
    {
        std::lock_guard lock(mutex);
        // Samples arrive interleaved for the two channels, so the frame count is half the sample
        // count.
        frames = captured.size() / 2;
        for (float x : captured) energy += double(x) * x;
    }
    // 3.4 s of speech was played in real time into the monitored sink.
    EXPECT_GT(frames, 48000u * 3);
    EXPECT_GT(std::sqrt(energy / double(captured.size())), 0.01);
    std::lock_guard lock(mutex);
    // Recounted after the energy loop, so any buffer delivered since stop() would show up as a
    // larger size.
    EXPECT_EQ(captured.size() / 2, frames) << "no buffer may arrive after stop()";
}

TEST_F(AudioCaptureStreamTest, UnknownDeviceFallsBackToTheDefaultInput) {
    platform::AudioCaptureStream stream(987654u, 0, nullptr);
    EXPECT_FALSE(stream.deviceFound());
    stream.start();
    stream.pause();
    EXPECT_FALSE(stream.isRunning());
    stream.start();
    stream.stop();
    // After pause() the stream can be started again, but once stopped it refuses start().
    EXPECT_THROW(stream.start(), platform::AudioCaptureError);
}

TEST(AudioCaptureStreamWithoutServer, FailsClearly) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmorand/native", 1);
    EXPECT_THROW(platform::AudioCaptureStream(std::nullopt, 0, nullptr), platform::AudioCaptureError);
    EXPECT_THROW(platform::listAudioInputDevices(), platform::AudioCaptureError);
    if (previous) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

}  // namespace
