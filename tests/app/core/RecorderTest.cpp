/*
 * Tests the capture recorder and the playback ducker against fakes. The recorder tests push
 * buffers through FakeCapture's handler, either as raw bytes or through feed. They check that the
 * first buffer of every session is dropped, that integer stereo becomes mono float, and that each
 * buffer is resampled once to 16000 samples a second. They also check that a restart begins a
 * fresh session and that capture errors become recorder errors. The ducking tests let the ducker
 * post its work to a ManualExecutor, and only run() drains it, so the event log shows the order of
 * the queued steps.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Fakes.h"
#include "app/core/AudioPlaybackDucker.h"
#include "app/core/CaptureSessionRecorder.h"
#include "tests/support/ExpectThrown.h"

namespace app::testing {
namespace {

// Gives the samples as raw bytes in host order, the form the handler takes, with the channels of
// each frame interleaved.
std::vector<std::byte> int16Bytes(const std::vector<std::int16_t>& v) {
    auto bytes = std::as_bytes(std::span(v));
    return std::vector<std::byte>(bytes.begin(), bytes.end());
}

TEST(Recorder, DropsTheFirstBufferAndConvertsIntegerStereoToMonoFloat) {
    FakeCapture capture;
    CaptureSessionRecorder recorder(capture);
    recorder.startRecording();
    CaptureFormat stereo16{16000, 2, CaptureSampleType::int16};
    auto first = int16Bytes({1000, 1000});
    // This is the first buffer of the session, so it is dropped and these samples never reach the
    // output.
    capture.handler(stereo16, first, 1);
    // Each frame is averaged over its channels and scaled by 1/32768: (16384 + 0) / 2 / 32768 =
    // 0.25, and (-32768 - 32768) / 2 / 32768 = -1.0.
    auto second = int16Bytes({16384, 0, -32768, -32768});
    capture.handler(stereo16, second, 2);
    EXPECT_EQ(recorder.samples(), (std::vector<float>{0.25f, -1.0f}));
    recorder.stopRecording();
    EXPECT_FALSE(capture.running());
    EXPECT_EQ(recorder.sampleCount(), 2u) << "samples outlive the stop";
    recorder.stopRecording();  // harmless
    recorder.startRecording();
    EXPECT_EQ(recorder.sampleCount(), 0u) << "a start clears them";
}

TEST(Recorder, ResamplesEachBufferOnceWithoutDuplication) {
    FakeCapture capture;
    CaptureSessionRecorder recorder(capture);
    recorder.startRecording();
    CaptureFormat format{48000, 1, CaptureSampleType::float32};
    capture.feed(std::vector<float>(1024, 0.0f), format);  // dropped
    // One second of a 440 Hz tone in buffers of 1024 frames.
    std::vector<float> tone(48000);
    // A sine of amplitude 0.5 has a mean square of 0.25 / 2 = 0.125, the value checked below.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440 * double(i) / 48000);
    for (std::size_t at = 0; at < tone.size(); at += 1024) {
        // The last block is short: 48000 - 46 * 1024 = 896 frames.
        std::vector<float> block(tone.begin() + at, tone.begin() + std::min(at + 1024, tone.size()));
        capture.feed(block, format);
    }
    recorder.stopRecording();
    auto out = recorder.samples();
    // One second of input gives 16000 output samples, with a little slack for the resampler's
    // edges.
    EXPECT_NEAR(double(out.size()), 16000.0, 2.0);
    // Energy is kept: a duplicated or dropped block would show as a 2 % change.
    double sum = 0;
    for (float s : out) sum += double(s) * s;
    EXPECT_NEAR(sum / double(out.size()), 0.125, 0.002);
}

std::vector<float> tone(double rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / rate));
    return out;
}

// The device changes its rate and sample type in the middle of a recording:
// each stretch is converted from its own format, and none is lost or doubled.
TEST(Recorder, AFormatChangeMidRecordingConvertsEachStretchFromItsOwnFormat) {
    FakeCapture capture;
    CaptureSessionRecorder recorder(capture);
    recorder.startRecording();
    capture.feed(std::vector<float>(480, 0.0f), {48000, 1, CaptureSampleType::float32});  // dropped
    auto feedInBlocks = [&](const std::vector<float>& mono, CaptureFormat format) {
        for (std::size_t at = 0; at < mono.size(); at += 1000) {
            std::vector<float> block(mono.begin() + std::ptrdiff_t(at),
                                     mono.begin() + std::ptrdiff_t(std::min(at + 1000, mono.size())));
            if (format.sampleType == CaptureSampleType::int16) {
                std::vector<std::int16_t> stereo;
                // Each mono value goes to both channels, scaled to the int16 range and rounded,
                // and block.size() is passed as the frame count.
                for (float v : block) stereo.insert(stereo.end(), 2, std::int16_t(std::lrint(v * 32767)));
                auto bytes = int16Bytes(stereo);
                capture.handler(format, bytes, block.size());
            } else {
                capture.feed(block, format);
            }
        }
    };
    feedInBlocks(tone(48000, 1.0), {48000, 1, CaptureSampleType::float32});
    feedInBlocks(tone(44100, 1.0), {44100, 2, CaptureSampleType::int16});
    feedInBlocks(tone(16000, 1.0), {16000, 1, CaptureSampleType::float32});
    recorder.stopRecording();
    const auto out = recorder.samples();
    // Three one-second stretches at 16000 samples a second give 48000, and the slack allows a
    // couple of samples of edge per stretch.
    EXPECT_NEAR(double(out.size()), 48000.0, 6.0);
    // Each second keeps the tone's energy: a stretch converted from the wrong
    // rate, doubled or dropped would move its second's mean square.
    for (int second = 0; second < 3; ++second) {
        SCOPED_TRACE(second);
        double sum = 0;
        // Skips 1000 samples at each end of every second, so the resampler's transients at a
        // format change stay out of the mean.
        const auto from = std::size_t(second * 16000 + 1000), to = std::min(out.size(), std::size_t(second * 16000 + 15000));
        for (std::size_t i = from; i < to; ++i) sum += double(out[i]) * out[i];
        EXPECT_NEAR(sum / double(to - from), 0.125, 0.004);
    }
}

// A second start while recording stops the first session and starts afresh:
// one session runs, the samples are empty, and the new first buffer is
// dropped again.
TEST(Recorder, ASecondStartLeavesOneSessionAndStartsAfresh) {
    FakeCapture capture;
    CaptureSessionRecorder recorder(capture);
    recorder.startRecording();
    capture.feed(std::vector<float>(100, 0.5f));
    capture.feed(std::vector<float>(100, 0.5f));
    // Only the second buffer is counted, since the first was dropped.
    ASSERT_EQ(recorder.sampleCount(), 100u);
    recorder.startRecording();
    // Two starts on the fake show that the restart began a new capture session rather than keeping
    // the old one.
    EXPECT_EQ(capture.starts, 2);
    EXPECT_TRUE(capture.running());
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_EQ(recorder.sampleCount(), 0u);
    capture.feed(std::vector<float>(100, 0.25f));  // dropped
    capture.feed(std::vector<float>(50, 0.25f));
    EXPECT_EQ(recorder.samples(), std::vector<float>(50, 0.25f));
}

TEST(Recorder, CaptureErrorsBecomeRecorderErrorsNamedByTheirCase) {
    FakeCapture capture;
    CaptureSessionRecorder recorder(capture);
    capture.failure = AudioCaptureSourceError::Case::cannotAddInput;
    // The recorder's error takes its case from the capture error, and what() gives the case's
    // name.
    testsupport::expectThrown<RecorderError>([&] { recorder.startRecording(); }, [](const RecorderError& e) {
        EXPECT_EQ(e.errorCase(), RecorderError::Case::cannotAddInput);
        EXPECT_STREQ(e.what(), "cannotAddInput");
    });
    EXPECT_FALSE(recorder.isRunning());
}

class Ducking : public ::testing::Test {
protected:
    EventLog log;
    FakeOutputVolume output{log};
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    // The ducker only posts work to queue, so the output is not touched until run() is called.
    AudioPlaybackDucker ducker{output, queue};
    void run() {
        while (queue->runOne()) {
        }
    }
};

TEST_F(Ducking, RestoresExactlyAndDoesNotNest) {
    output.volume = 12345;
    output.muted = true;  // muted by the user before
    ducker.beginDucking();
    // The second begin does not nest: the log holds a single read and a single mute.
    ducker.beginDucking();
    ducker.endDucking();
    ducker.endDucking();
    run();
    // The volume and mute state read before ducking are put back as they were, even a mute the
    // user had set.
    std::vector<std::string> expected = {"read output", "mute", "restore volume 12345", "restore muted true"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(output.muted);
}

TEST_F(Ducking, CloseRestoresAndRefusesABeginStillQueued) {
    ducker.beginDucking();
    run();
    ducker.beginDucking();  // queued, then the application quits
    // close restores the output, and the begin that is still queued does not duck again once it
    // runs.
    ducker.close();
    run();
    EXPECT_FALSE(output.muted);
    EXPECT_FALSE(ducker.isDucking());
}

}  // namespace
}  // namespace app::testing
