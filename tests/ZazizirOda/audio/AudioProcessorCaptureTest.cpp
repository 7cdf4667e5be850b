// Live capture against a private PulseAudio server: a fixture is played into
// a null sink and captured from its monitor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "tests/ZazizirOda/audio/AudioTestFiles.h"
#include "tests/platform/audio/PulseAudioTestServer.h"

namespace {

using zaziziroda::AudioProcessor;

class AudioProcessorCapture : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_TEST_SOUND_SERVER();
        server_.emplace();
        monitor_ = server_->monitor().index;
    }
    std::optional<velmorand_test::PulseAudioTestServer> server_;
    std::uint32_t monitor_ = 0;
};

// RMS of consecutive 10 ms frames at 16 kHz.
std::vector<double> envelope(const std::vector<float>& samples) {
    std::vector<double> frames;
    for (std::size_t i = 0; i + 160 <= samples.size(); i += 160) {
        double sum = 0;
        for (std::size_t k = i; k < i + 160; ++k) sum += double(samples[k]) * samples[k];
        frames.push_back(std::sqrt(sum / 160));
    }
    return frames;
}

// The best Pearson correlation of the reference's envelope with the captured
// envelope, over every alignment in which they overlap by at least 90 % of
// the reference. The capture may begin a little after the reference: the
// server can drop the first fragment of a playback that starts while its
// sink wakes up.
double envelopeMatch(const std::vector<float>& captured, const std::vector<float>& reference) {
    const auto c = envelope(captured), r = envelope(reference);
    const auto n = static_cast<std::ptrdiff_t>(r.size()), m = static_cast<std::ptrdiff_t>(c.size());
    const std::ptrdiff_t minimumOverlap = n - n / 10;
    double best = -1;
    for (std::ptrdiff_t lag = -n / 10; lag + minimumOverlap <= m; ++lag) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, -lag), last = std::min(n, m - lag);
        if (last - first < minimumOverlap) continue;
        double mc = 0, mr = 0;
        for (std::ptrdiff_t i = first; i < last; ++i) mc += c[lag + i], mr += r[i];
        mc /= double(last - first), mr /= double(last - first);
        double dot = 0, ec = 0, er = 0;
        for (std::ptrdiff_t i = first; i < last; ++i) {
            dot += (c[lag + i] - mc) * (r[i] - mr);
            ec += (c[lag + i] - mc) * (c[lag + i] - mc);
            er += (r[i] - mr) * (r[i] - mr);
        }
        best = std::max(best, dot / std::sqrt(ec * er + 1e-30));
    }
    return best;
}

// Waits until the processor holds at least `count` samples; false after 30
// seconds. What arrives is paced by the server's clock, not by this thread.
bool waitForSamples(const AudioProcessor& processor, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (processor.audioSamples().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Zero crossings per second of the loud part of a tone.
double toneFrequency(const std::vector<float>& samples) {
    std::size_t first = samples.size(), last = 0, crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < 0.05f && std::abs(samples[i - 1]) < 0.05f) continue;
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            first = std::min(first, i);
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) / 2 / (double(last - first) / 16000);
}

TEST_F(AudioProcessorCapture, ListsTheServersInputs) {
    const auto devices = AudioProcessor::getAudioDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == monitor_; }));
    EXPECT_TRUE(AudioProcessor::requestRecordPermission());
}

TEST_F(AudioProcessorCapture, RecordsWhatIsPlayedAt16kHzMono) {
    AudioProcessor processor;
    std::atomic<std::size_t> delivered{0};
    processor.startRecordingLive(monitor_, [&](const std::vector<float>& buffer) { delivered += buffer.size(); });
    EXPECT_TRUE(processor.hasAudioEngine());
    // Reads from this thread race with the audio thread's appends.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)processor.audioSamples();
            (void)processor.relativeEnergy();
        }
    });
    server_->play(velmorand_test::audioFixture("speech-16k-mono.wav"));
    // Everything played has been rendered when paplay returns; half a second
    // more of the monitor's stream makes sure it has also been delivered.
    const bool drained = waitForSamples(processor, processor.audioSamples().size() + 8000);
    processor.stopRecording();
    done = true;
    reader.join();
    ASSERT_TRUE(drained) << "the capture stopped delivering";
    EXPECT_FALSE(processor.hasAudioEngine());

    const auto samples = processor.audioSamples();
    EXPECT_EQ(samples.size(), delivered.load());
    EXPECT_EQ(processor.relativeEnergy().size(), processor.audioEnergy().size());
    EXPECT_EQ(processor.relativeEnergy().front(), 0.0f) << "the first buffer has no noise floor yet";
    // The speech went through the 48 kHz stereo sink and came back at 16 kHz
    // mono: it is all there, in shape.
    const auto reference = AudioProcessor::loadAudioAsFloatArray(velmorand_test::audioFixture("speech-16k-mono.wav").string(),
                                                                 zaziziroda::AudioInputConfig::SumChannels{});
    ASSERT_GT(samples.size(), reference.size() * 9 / 10);
    // The server resamples what it plays and paces it by its own clock, so
    // the shape of the speech is compared, not the waveform.
    const double match = envelopeMatch(samples, reference);
    RecordProperty("envelope_match", std::to_string(match));
    EXPECT_GT(match, 0.9);
    const auto relative = processor.relativeEnergy();
    EXPECT_GT(*std::max_element(relative.begin(), relative.end()), 0.3f);
}

TEST_F(AudioProcessorCapture, ConvertsTheDeviceRateTo16kHz) {
    // A 1 kHz tone at 44.1 kHz stereo, through the 48 kHz sink, captured at 16 kHz.
    std::vector<float> tone(44100 * 2 * 2);
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        tone[2 * f] = tone[2 * f + 1] = 0.5f * float(std::sin(2 * 3.14159265358979 * 1000.0 * double(f) / 44100));
    }
    velmorand_test::TemporaryFile file(".wav");
    velmorand_test::writeWav(file.path(), 44100, 2, tone);
    AudioProcessor processor;
    processor.startRecordingLive(monitor_, nullptr);
    server_->play(file.path());
    processor.stopRecording();
    const auto samples = processor.audioSamples();
    const double frequency = toneFrequency(samples);
    RecordProperty("tone_frequency", std::to_string(frequency));
    EXPECT_NEAR(frequency, 1000.0, 20.0);
    EXPECT_NEAR(AudioProcessor::calculateEnergy(samples).max, 0.5f, 0.05f);
}

TEST_F(AudioProcessorCapture, PauseResumePurgeAndStream) {
    AudioProcessor processor;
    auto [stream, continuation] = processor.startStreamingRecordingLive(monitor_);
    const auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->empty());
    ASSERT_TRUE(waitForSamples(processor, 8000));
    // Once paused, nothing more is appended: the purges below are exact.
    processor.pauseRecording();
    EXPECT_TRUE(processor.hasAudioEngine());
    const auto before = processor.audioSamples();
    processor.purgeAudioSamples(-5);
    EXPECT_EQ(processor.audioSamples(), before) << "a negative count keeps everything";
    processor.purgeAudioSamples(1000);
    EXPECT_EQ(processor.audioSamples(), std::vector<float>(before.end() - 1000, before.end())) << "the newest 1,000 stay";
    // Resuming on the same device restarts the same engine and, without a
    // callback, keeps the stream's.
    processor.resumeRecordingLive(monitor_, nullptr);
    EXPECT_TRUE(processor.audioBufferCallback()) << "resume without a callback keeps the stream's";
    EXPECT_TRUE(waitForSamples(processor, 1000 + 8000)) << "capture goes on after resume";
    // Ending the stream stops the recording and clears the callback.
    stream.cancel();
    EXPECT_FALSE(processor.hasAudioEngine());
    EXPECT_FALSE(processor.audioBufferCallback());
}

TEST(AudioProcessorCaptureWithoutServer, StartFailsAndTheStreamEndsWithTheError) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmorand/native", 1);
    {
        AudioProcessor processor;
        EXPECT_ANY_THROW(processor.startRecordingLive(std::nullopt, nullptr));
        auto [stream, continuation] = processor.startStreamingRecordingLive(std::nullopt);
        EXPECT_ANY_THROW(stream.next());
        EXPECT_TRUE(AudioProcessor::getAudioDevices().empty());
    }
    if (previous) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

TEST(AudioProcessorCaptureState, PurgeKeepsTheNewestSamples) {
    AudioProcessor processor;
    std::vector<float> samples(40000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    processor.setAudioSamples(samples);
    processor.purgeAudioSamples(16000);
    EXPECT_EQ(processor.audioSamples(), std::vector<float>(samples.end() - 16000, samples.end()));
    processor.setAudioSamples(std::vector<float>(10000, 1.0f));
    processor.purgeAudioSamples(16000);
    EXPECT_EQ(processor.audioSamples().size(), 10000u);
}

TEST(AudioProcessorCaptureState, ZeroSettingsNeverDivideByZero) {
    AudioProcessor processor;
    processor.setMinBufferLength(0);
    processor.setRelativeEnergyWindow(0);
    processor.processBuffer(std::vector<float>(100, 0.1f));
    processor.processBuffer(std::vector<float>(100, 0.2f));
    EXPECT_EQ(processor.audioSamples().size(), 200u);
    const auto energy = processor.audioEnergy();
    ASSERT_EQ(energy.size(), 2u);
    EXPECT_EQ(energy[0].rel, 0.0f);
    // 0.2 against the floor 0.1: 20 log10(2) dB above -20 dB.
    EXPECT_NEAR(energy[1].rel, (20 * std::log10(0.2f) - 20 * std::log10(0.1f)) / (-20 * std::log10(0.1f)), 1e-5f);
}

}  // namespace
