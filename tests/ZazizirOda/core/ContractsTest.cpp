// The stage contracts: each interface can be implemented outside the core
// and handed to the engine through its configuration.

#include <gtest/gtest.h>

#include <thread>

#include "ZazizirOda/core/AsyncThrowingStream.h"
#include "ZazizirOda/core/MLMultiArrayExtensions.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/ZazizirOdaConfig.h"

namespace zaziziroda {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// An audio stage with no audio. Loading a single path always throws loadAudioFailed. Loading a
// batch answers one empty successful result per path.
class SilentAudio final : public AudioProcessing {
public:
    platform::AudioPCMBuffer loadAudio(const std::string& path, const AudioInputConfig::ChannelMode&,
                                       std::optional<double>, std::optional<double>,
                                       std::optional<std::uint32_t>) const override {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    }
    std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                       const AudioInputConfig::ChannelMode&) const override {
        return std::vector<Outcome<std::vector<float>>>(paths.size(), Outcome<std::vector<float>>(std::vector<float>{}));
    }
    // The samples and startAt are ignored: the result is a float32 array of exactly the requested
    // length.
    std::optional<MLMultiArray> padOrTrimAudio(const std::vector<float>&, std::int64_t, std::int64_t length,
                                               bool) const override {
        return MLMultiArray({length}, MLMultiArrayDataType::float32);
    }
    std::vector<float> audioSamples() const override { return {}; }
    void purgeAudioSamples(std::int64_t) override {}
    std::vector<float> relativeEnergy() const override { return {}; }
    std::int64_t relativeEnergyWindow() const override { return 20; }
    void setRelativeEnergyWindow(std::int64_t) override {}
    void startRecordingLive(std::optional<AudioDeviceID>, AudioBufferCallback) override {}
    std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<AudioDeviceID>) override {
        return AudioSampleStream::makeStream();
    }
    void pauseRecording() override {}
    void stopRecording() override {}
    void resumeRecordingLive(std::optional<AudioDeviceID>, AudioBufferCallback) override {}
    // Forwards to padOrTrimAudio with the flag false, so the window's length is just the length
    // argument.
    std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                      std::int64_t length) override {
        return padOrTrimAudio(samples, startAt, length, false);
    }
};

// Checks for cancellation before doing any work, then returns a fixed 1x80x1x3000 float16 array
// whatever the input. The 80 matches melCount.
class CheckingExtractor final : public FeatureExtracting {
public:
    std::optional<std::int64_t> melCount() const override { return 80; }
    std::optional<std::int64_t> windowSamples() const override { return std::nullopt; }
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType&) override {
        TaskCancellation::checkCancellation();
        return MLMultiArray({1, 80, 1, 3000}, MLMultiArrayDataType::float16);
    }
};

class SuppressEverything final : public LogitsFiltering {
public:
    // Fills indices 0 up to shape()[2] of the last dimension with negative infinity, so it expects
    // three-dimensional logits. The test reads its own array afterwards and ignores the return, so
    // it relies on the fill reaching the caller's storage.
    MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<std::int64_t>&) const override {
        fillLastDimension(logits, 0, logits.shape()[2], platform::Float16::negativeInfinity());
        return logits;
    }
};

class ConstantDetector final : public VoiceActivityDetector {
public:
    // 16000 samples per second, frames of 1600 samples.
    ConstantDetector() : VoiceActivityDetector(16000, 1600, 0) {}
    std::vector<bool> voiceActivity(std::span<const float> waveform) const override {
        // Every frame is active and a partial last frame still counts: 16001 samples give (16001 +
        // 1599) / 1600 = 11 frames.
        return std::vector<bool>((waveform.size() + 1599) / 1600, true);
    }
    std::vector<ActivityRange> calculateActiveChunks(std::span<const float> waveform) const override {
        return {{0, static_cast<std::int64_t>(waveform.size())}};
    }
    std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const override {
        return index * frameLengthSamples();
    }
    float voiceActivityIndexToSeconds(std::int64_t index) const override {
        // Frame 10 gives 10 * 1600 / 16000 = 1.0 second.
        return static_cast<float>(index * frameLengthSamples()) / static_cast<float>(sampleRate());
    }
    std::optional<ActivityRange> findLongestSilence(const std::vector<bool>&) const override { return std::nullopt; }
    std::vector<float> voiceActivityClipTimestamps(std::span<const float>) const override { return {}; }
    std::vector<std::pair<std::int64_t, std::int64_t>> calculateNonSilentSeekClips(std::span<const float>) const override {
        return {};
    }
    std::vector<std::pair<float, float>> calculateSeekTimestamps(std::span<const float>) const override { return {}; }
};

// Fields that are not named keep their defaults, which the checks below rely on: textDecoder is
// empty and prewarm is false. Each stage is then called through the shared configuration.
TEST(ContractsTest, ReplacementStagesPlugIntoTheConfiguration) {
    auto config = std::make_shared<ZazizirOdaConfig>(ZazizirOdaConfig{
        .model = "openai_whisper-tiny",
        .audioInputConfig = AudioInputConfig{AudioInputConfig::SpecificChannel{1}},
        .audioProcessor = std::make_shared<SilentAudio>(),
        .featureExtractor = std::make_shared<CheckingExtractor>(),
        .logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{std::make_shared<SuppressEverything>()},
        .voiceActivityDetector = std::make_shared<ConstantDetector>(),
        .verbose = true,
        .logLevel = Logging::LogLevel::debug,
    });
    EXPECT_EQ(config->model, "openai_whisper-tiny");
    EXPECT_FALSE(config->textDecoder);
    EXPECT_FALSE(config->prewarm);

    // One sample padded to 480000 comes back with 480000 elements.
    std::optional<AudioProcessorOutputType> window = config->audioProcessor->padOrTrim({0.5f}, 0, 480000);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->count(), 480000);
    EXPECT_EQ(config->featureExtractor->logMelSpectrogram(*window)->shape()[1], 80);

    // A 1x1x3 array, so shape()[2] is 3 and the fill covers indices 0 to 2.
    MLMultiArray logits({1, 1, 3}, MLMultiArrayDataType::float16);
    (*config->logitsFilters)[0]->filterLogits(logits, {});
    EXPECT_EQ(logits.atLinear<platform::Float16>(2), platform::Float16::negativeInfinity());

    // 16001 samples give 11 frames, by the rounding-up division in ConstantDetector.
    EXPECT_EQ(config->voiceActivityDetector->voiceActivity(std::vector<float>(16001)).size(), 11u);
    // The configuration is held through a shared pointer and stays writable after the stages are
    // plugged in.
    config->model = "openai_whisper-base";
    EXPECT_EQ(config->model, "openai_whisper-base");
}

TEST(ContractsTest, StagesSeeTheCallersCancellation) {
    CheckingExtractor extractor;
    MLMultiArray window({480000}, MLMultiArrayDataType::float32);
    std::stop_source source;
    // While the scope is alive, checkCancellation sees this token. It passes before request_stop
    // and throws CancellationError after.
    TaskCancellation::Scope scope(source.get_token());
    EXPECT_NO_THROW(extractor.logMelSpectrogram(window));
    source.request_stop();
    EXPECT_THROW(extractor.logMelSpectrogram(window), CancellationError);
    {
        // An inner scope with its own token hides the cancelled outer one. Once the inner scope
        // ends, the outer token is seen again.
        std::stop_source other;
        TaskCancellation::Scope inner(other.get_token());
        EXPECT_FALSE(TaskCancellation::isCancelled());
    }
    EXPECT_TRUE(TaskCancellation::isCancelled());
}

TEST(AsyncThrowingStreamTest, DeliversInOrderThenEnds) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    // The lambda holds a copy of the continuation, and that copy still feeds the same stream.
    std::thread producer([continuation = continuation] {
        for (int i = 0; i < 100; ++i) continuation.yield(i);
        continuation.finish();
    });
    int expected = 0;
    while (std::optional<int> value = stream.next()) EXPECT_EQ(*value, expected++);
    EXPECT_EQ(expected, 100);
    producer.join();
    // After finish, yield refuses the value and returns false.
    EXPECT_FALSE(continuation.yield(5));
}

TEST(AsyncThrowingStreamTest, ErrorsArriveAfterTheBufferedValues) {
    auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
    continuation.yield(1);
    // The error is queued behind the value 1, which is still delivered first.
    continuation.finish(std::make_exception_ptr(WhisperError::audioProcessingFailed("Failed to create audio converter")));
    EXPECT_EQ(stream.next(), 1);
    // The error is thrown once; the next call reports the end as nullopt.
    EXPECT_THROW(stream.next(), WhisperError);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncThrowingStreamTest, TerminationRunsOnceWhenTheConsumerLeaves) {
    int terminations = 0;
    {
        auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
        continuation.setOnTermination([&] { ++terminations; });
        // The consumer cancels before the producer finishes. The termination callback still runs
        // only once, and later yields are refused.
        stream.cancel();
        continuation.finish();
        EXPECT_FALSE(continuation.yield(1));
    }
    EXPECT_EQ(terminations, 1);
    {
        // Neither finish nor cancel is called. Destroying both ends still runs the callback, which
        // brings the count to 2.
        auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
        continuation.setOnTermination([&] { ++terminations; });
    }
    EXPECT_EQ(terminations, 2);
}

}  // namespace
}  // namespace zaziziroda
