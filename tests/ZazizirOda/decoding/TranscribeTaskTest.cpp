#include "ZazizirOda/decoding/TranscribeTask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "BurstNetworks.h"
#include "ScriptedNetworks.h"
#include "WordTokenizer.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "tests/ZazizirOda/core/LogCapture.h"
#include "tests/support/ExpectThrown.h"

using namespace zaziziroda;
using namespace velmorand_test;
using ::testing::HasSubstr;

namespace {

// A seeker that reports no segment list for the windows it is told to drop.
class DroppingSeeker final : public SegmentSeeking {
public:
    explicit DroppingSeeker(std::set<std::int64_t> droppedSeeks) : dropped_(std::move(droppedSeeks)) {}
    SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& result, const DecodingOptions& options,
                                                  std::int64_t count, std::int64_t seek, std::int64_t size,
                                                  std::int64_t rate, std::int64_t timeToken, std::int64_t special,
                                                  const WhisperTokenizer& tokenizer) const override {
        auto found = inner_.findSeekPointAndSegments(result, options, count, seek, size, rate, timeToken, special,
                                                     tokenizer);
        if (dropped_.contains(seek)) found.segments.reset();
        return found;
    }
    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        const std::vector<TranscriptionSegment>& segments, const platform::MLMultiArray& weights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t size, std::string_view prepend,
        std::string_view append, float lastSpeech, const DecodingOptions& options,
        const TranscriptionTimings& timings) const override {
        return inner_.addWordTimestamps(segments, weights, tokenizer, seek, size, prepend, append, lastSpeech, options,
                                        timings);
    }

private:
    SegmentSeeker inner_;
    std::set<std::int64_t> dropped_;
};

class TranscribeTaskTest : public ::testing::Test {
protected:
    // A task over the burst stages and a decoder running `script`.
    std::shared_ptr<TranscribeTask> makeTask(DecoderScript script, bool alignment = false,
                                             std::shared_ptr<SegmentSeeking> seeker = nullptr) {
        return taskOver(makeDecoder(std::move(script), alignment), std::move(seeker));
    }

    // A decoder running `script`; its model lives as long as the fixture.
    std::shared_ptr<TextDecoder> makeDecoder(DecoderScript script, bool alignment = false) {
        models.push_back(std::make_unique<ScriptedDecoderModel>(burstDecoderShape(alignment), std::move(script)));
        auto decoder = std::make_shared<TextDecoder>();
        decoder->setModel(models.back()->load());
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(true);
        return decoder;
    }

    std::shared_ptr<TranscribeTask> taskOver(std::shared_ptr<TextDecoder> decoder,
                                             std::shared_ptr<SegmentSeeking> seeker = nullptr) {
        auto task = std::make_shared<TranscribeTask>(
            TranscriptionTimings{}, nullptr, nullptr, std::make_shared<EnergyEncoder>(),
            std::make_shared<PassThroughFeatures>(), seeker ? seeker : std::make_shared<SegmentSeeker>(), decoder,
            tokenizer);
        task->setSegmentDiscoveryCallback([this](const std::vector<TranscriptionSegment>& segments) {
            reported.push_back(segments);
        });
        return task;
    }

    static DecodingOptions englishOptions() {
        DecodingOptions options;
        options.language = "en";
        return options;
    }

    std::shared_ptr<WhisperTokenizer> tokenizer = makeWordTokenizer();
    std::vector<std::unique_ptr<ScriptedDecoderModel>> models;
    std::vector<std::vector<TranscriptionSegment>> reported;
};

// Bursts on both sides of the first 30 s window's end, one across it. Each
// window holds at least two, so each segment is closed by a timestamp pair
// (a window with a single segment starts it at the window's start).
const std::vector<Burst> kBursts = {{2.0, 3.0, 1}, {10.0, 12.5, 2}, {28.6, 31.4, 3}, {35.0, 36.0, 4}, {37.0, 37.5, 5}};
constexpr double kBurstSeconds = 38.0;

void expectSegmentsAtBursts(const std::vector<TranscriptionSegment>& segments, const std::vector<Burst>& bursts) {
    ASSERT_EQ(segments.size(), bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].id, std::int64_t(i));
        EXPECT_THAT(segments[i].text, HasSubstr(" tone" + std::to_string(bursts[i].level)));
        EXPECT_NEAR(segments[i].start, bursts[i].start, 0.025);
        EXPECT_NEAR(segments[i].end, bursts[i].end, 0.025);
    }
}

TEST_F(TranscribeTaskTest, SegmentsFollowTheSoundAcrossAWindowEdge) {
    auto task = makeTask(burstScript());
    std::vector<std::int64_t> completedAtSegments;
    task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        reported.push_back(segments);
        completedAtSegments.push_back(task->progress()->completedUnitCount());
    });
    const auto audio = burstAudio(kBurstSeconds, kBursts);
    const TranscriptionResult result = task->run(audio, englishOptions());
    // Each window with segments moves the count to where the next starts.
    EXPECT_EQ(completedAtSegments, (std::vector<std::int64_t>{0, 457599}));

    expectSegmentsAtBursts(result.segments(), kBursts);
    // The burst cut by the first window's end is left for the second window,
    // which starts where it began.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].size(), 2u);
    // 1,430 timestamp steps in 32-bit floats: one sample short of 457,600.
    EXPECT_EQ(reported[1].front().seek, 457599);
    EXPECT_EQ(result.text(), "tone1 tone2 tone3 tone4 tone5");
    EXPECT_EQ(result.language(), "en");
    EXPECT_EQ(task->progress()->completedUnitCount(), std::int64_t(audio.size()));
    EXPECT_EQ(task->progress()->totalUnitCount(), std::int64_t(audio.size()));
    const auto timings = task->timings();
    EXPECT_EQ(timings.totalDecodingWindows, 2);
    EXPECT_EQ(timings.totalEncodingRuns, 2);
    EXPECT_EQ(timings.totalDecodingFallbacks, 0);
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, kBurstSeconds);
    EXPECT_GT(timings.fullPipeline, 0);
}

TEST_F(TranscribeTaskTest, WordTimingsComeFromTheAlignmentRows) {
    // Words no longer than the plausible maximum (twice the capped median),
    // so that none is cut back after a silence.
    const std::vector<Burst> bursts = {{2.0, 2.8, 1}, {10.0, 11.0, 2}, {29.5, 30.5, 3}, {35.0, 35.6, 4}};
    auto task = makeTask(burstScript(), /*alignment=*/true);
    DecodingOptions options = englishOptions();
    options.wordTimestamps = true;
    const TranscriptionResult result = task->run(burstAudio(36.5, bursts), options);
    const auto segments = result.segments();
    ASSERT_EQ(segments.size(), bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(segments[i].words.has_value());
        ASSERT_EQ(segments[i].words->size(), 1u);
        const WordTiming& word = segments[i].words->front();
        EXPECT_EQ(word.word, " tone" + std::to_string(bursts[i].level));
        EXPECT_NEAR(word.start, bursts[i].start, 0.05);
        EXPECT_NEAR(word.end, bursts[i].end, 0.05);
    }
    EXPECT_EQ(task->timings().totalTimestampAlignmentRuns, 2);
}

TEST_F(TranscribeTaskTest, AWindowWithoutSegmentsLeavesNoTraceButAFreshCache) {
    // The first window's segments are dropped; the second window must still
    // start from the prompt alone, or the script sees a stale prefix and
    // answers nothing.
    auto task = makeTask(burstScript(), false, std::make_shared<DroppingSeeker>(std::set<std::int64_t>{0}));
    // Nor does the dropped window move the progress count: the second
    // window's segments arrive before its own update, with nothing done yet.
    std::vector<std::int64_t> completedAtSegments;
    task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        reported.push_back(segments);
        completedAtSegments.push_back(task->progress()->completedUnitCount());
    });
    const auto audio = burstAudio(kBurstSeconds, kBursts);
    const TranscriptionResult result = task->run(audio, englishOptions());
    const auto segments = result.segments();
    EXPECT_EQ(completedAtSegments, std::vector<std::int64_t>{0});
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_THAT(segments[0].text, HasSubstr("tone3"));
    EXPECT_THAT(segments[2].text, HasSubstr("tone5"));
    EXPECT_EQ(segments[0].id, 0);
    EXPECT_EQ(task->timings().totalDecodingWindows, 1);
    EXPECT_EQ(task->progress()->completedUnitCount(), std::int64_t(audio.size()));
}

TEST_F(TranscribeTaskTest, ClipTimestampsAndMaxWindowSeekBoundTheWindows) {
    const auto audio = burstAudio(kBurstSeconds, kBursts);
    {
        SCOPED_TRACE("a clip starting at 5 s skips the first burst and shifts nothing");
        auto task = makeTask(burstScript());
        DecodingOptions options = englishOptions();
        options.clipTimestamps = {5.0f};
        const auto result = task->run(audio, options);
        expectSegmentsAtBursts(result.segments(), {kBursts.begin() + 1, kBursts.end()});
        EXPECT_EQ(task->progress()->totalUnitCount(), std::int64_t(audio.size()) - 80000);
        EXPECT_DOUBLE_EQ(task->timings().inputAudioSeconds, kBurstSeconds - 5.0);
    }
    {
        SCOPED_TRACE("the seek moves at most maxWindowSeek per window");
        auto task = makeTask(burstScript());
        DecodingOptions options = englishOptions();
        options.maxWindowSeek = 160000;
        reported.clear();
        task->run(audio, options);
        ASSERT_GE(reported.size(), 2u);
        EXPECT_EQ(reported[1].front().seek, 160000);
    }
    for (std::int64_t maxWindowSeek : {0, -5}) {
        SCOPED_TRACE("a maximum seek that cannot advance still ends the run");
        reported.clear();
        auto task = makeTask(burstScript());
        DecodingOptions options = englishOptions();
        options.maxWindowSeek = maxWindowSeek;
        task->run(audio, options);
        EXPECT_LE(reported.size(), 2u);
        EXPECT_EQ(task->progress()->completedUnitCount(), std::int64_t(audio.size()));
    }
    {
        SCOPED_TRACE("clips outside the audio decode nothing");
        reported.clear();
        auto task = makeTask(burstScript());
        DecodingOptions options = englishOptions();
        options.clipTimestamps = {100.0f, 200.0f, -50.0f, -1.0f};
        const auto result = task->run(audio, options);
        EXPECT_TRUE(result.segments().empty());
        EXPECT_TRUE(reported.empty());
    }
    for (float clipTime : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        SCOPED_TRACE("an unusable window clip time is refused");
        auto task = makeTask(burstScript());
        DecodingOptions options = englishOptions();
        options.windowClipTime = clipTime;
        try {
            task->run(audio, options);
            ADD_FAILURE() << clipTime;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
        }
    }
}

TEST_F(TranscribeTaskTest, ShortOrEmptyAudioRunsNoWindow) {
    for (std::size_t count : {std::size_t(0), std::size_t(16000)}) {
        auto task = makeTask(burstScript());
        const auto result = task->run(std::vector<float>(count, 0.0f), std::nullopt);
        EXPECT_EQ(result.text(), "");
        EXPECT_TRUE(result.segments().empty());
        EXPECT_EQ(result.language(), "en");
        EXPECT_EQ(task->progress()->totalUnitCount(), std::int64_t(count));
        EXPECT_EQ(task->progress()->completedUnitCount(), std::int64_t(count));
        EXPECT_EQ(task->timings().totalEncodingRuns, 0);
    }
}

TEST(TemperatureLadderTest, StepsAreComputedInHalfPrecision) {
    const auto ladder = TranscribeTask::temperatureLadder(DecodingOptions{});
    std::vector<float> values;
    for (auto t : ladder) values.push_back(static_cast<float>(t));
    EXPECT_EQ(values, (std::vector<float>{0.0f, 0.199951171875f, 0.39990234375f, 0.599609375f, 0.7998046875f, 1.0f}));
    DecodingOptions single;
    single.temperatureFallbackCount = 0;
    EXPECT_EQ(TranscribeTask::temperatureLadder(single).size(), 1u);
    single.temperatureFallbackCount = -3;
    EXPECT_EQ(TranscribeTask::temperatureLadder(single).size(), 1u);
}

// Each further attempt decodes the window again: the largest 64-bit count
// overflowed the ladder's length, and a million could decode every window a
// million times, so a count above a hundred fails the run before its first
// window.
TEST_F(TranscribeTaskTest, AFallbackCountAboveAHundredFailsBeforeTheFirstWindow) {
    DecodingOptions options = englishOptions();
    options.temperatureFallbackCount = 100;
    EXPECT_EQ(TranscribeTask::temperatureLadder(options).size(), 101u);
    for (const std::int64_t count : {std::int64_t(101), std::int64_t(1'000'000), std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(count);
        options.temperatureFallbackCount = count;
        const std::string message =
            "Temperature fallback count " + std::to_string(count) + " is above the largest, 100";
        const auto expectRefused = [&](auto&& action) {
            testsupport::expectThrown<WhisperError>(action, [&](const WhisperError& error) {
                EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
                EXPECT_EQ(error.message(), message);
            }, "no error");
        };
        expectRefused([&] { TranscribeTask::temperatureLadder(options); });
        auto task = makeTask(burstScript());
        expectRefused([&] { task->run(burstAudio(kBurstSeconds, kBursts), options); });
        EXPECT_EQ(task->timings().totalEncodingRuns, 0);
    }
}

// A decoder script whose answers depend on the decoding attempt: the first
// is unsure of its first token, the second repeats itself, the third spreads
// its choice over eight words, the fourth is clean.
DecoderScript fallbackScript(std::shared_ptr<std::atomic<int>> attempts, int cleanAttempt) {
    return [attempts, cleanAttempt](const ScriptedCall& call, const platform::TensorView&) {
        if (call.cacheLength == 0) ++*attempts;
        const int attempt = *attempts - 1;
        const int kind = attempt >= cleanAttempt ? 3 : std::min(attempt, 2);
        const std::size_t n = call.prefix.size();
        if (n == 1) {
            if (kind == 0) return ScriptedAnswer{{}, 0.0f, std::nullopt};  // every token equally likely
            return ScriptedAnswer::choose(kEnglish);
        }
        if (n == 2) return ScriptedAnswer::choose(kTranscribe);
        if (n == 3) return ScriptedAnswer::choose(timeToken(1.0));
        if (kind == 1) return ScriptedAnswer::choose(n < 120 ? words::hello : kEndOfText);
        const std::size_t textEnd = kind == 2 ? 10 : 6;
        if (n < textEnd && kind == 2) {
            ScriptedAnswer spread{{}, -20.0f, std::nullopt};
            for (int k = 0; k < 8; ++k) spread.logits.emplace_back(words::toneBegin + k, 10.0f);
            return spread;
        }
        if (n < textEnd) return ScriptedAnswer::choose(n % 2 ? words::hello : words::world);
        if (n == textEnd) return ScriptedAnswer::choose(timeToken(3.0));
        return ScriptedAnswer::choose(kEndOfText);
    };
}

TEST_F(TranscribeTaskTest, FallbackClimbsTheLadderUntilADecodingIsAccepted) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto task = makeTask(fallbackScript(attempts, 3));
    // A repeatable draw that moves, so the spread attempt picks varied words.
    auto draws = std::make_shared<int>(0);
    task->setSamplerUniformSource([draws] { return std::fmod(0.13 + 0.29 * (*draws)++, 1.0); });
    DecodingOptions options = englishOptions();
    options.topK = 8;
    test::LogCapture log(Logging::LogLevel::info);
    const auto result = task->run(burstAudio(5.0, {}), options);

    EXPECT_EQ(attempts->load(), 4);
    std::vector<std::string> fallbacks;
    for (const auto& line : log.messages) {
        if (line.find("Fallback #") != std::string::npos) fallbacks.push_back(line);
    }
    EXPECT_THAT(fallbacks, ::testing::ElementsAre(HasSubstr("Fallback #1 (firstTokenLogProbThreshold)"),
                                                  HasSubstr("Fallback #2 (compressionRatioThreshold)"),
                                                  HasSubstr("Fallback #3 (logProbThreshold)")));
    const auto segments = result.segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].temperature, 0.6f);  // 0.599609375 in half precision, reported to 3 decimals
    EXPECT_EQ(segments[0].text.find("tone"), std::string::npos);
    // Set, not summed: the index of the last attempt that fell back.
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 2);
    EXPECT_GT(task->timings().decodingFallback, 0);
}

TEST_F(TranscribeTaskTest, ASeedInTheOptionsMakesTheSampledAttemptsRepeatable) {
    // The third attempt draws among eight words at every step; a seed fixes
    // which, for every run and every task.
    auto transcribe = [&](std::int64_t seed) {
        auto attempts = std::make_shared<std::atomic<int>>(0);
        auto task = makeTask(fallbackScript(attempts, 99));
        DecodingOptions options = englishOptions();
        options.topK = 8;
        options.temperatureFallbackCount = 2;
        options.seed = seed;
        const auto result = task->run(burstAudio(5.0, {}), options);
        EXPECT_EQ(attempts->load(), 3);
        return result.segments().at(0).text;
    };
    const std::string first = transcribe(5);
    EXPECT_THAT(first, HasSubstr("tone"));
    EXPECT_EQ(transcribe(5), first);
    EXPECT_NE(transcribe(6), first);
}

TEST_F(TranscribeTaskTest, WithoutALanguageEveryAttemptDetectsOneAndPrefillsTheDecoderForIt) {
    // A multilingual model, no language and detection on: each attempt asks
    // the decoder for the language, prefills the prompt with it and decodes.
    // The first two attempts repeat themselves (compression fallback); the
    // third is clean. Detection and the first decoding step both feed the
    // start of transcript at position 0; the script tells them apart by
    // order, and spends 50 ms in each detection so its time shows.
    constexpr std::int64_t kOther = kEnglish + 2;  // a language other than English
    auto atPositionZero = std::make_shared<std::atomic<int>>(0);
    auto languages = std::make_shared<std::vector<std::int64_t>>();
    auto task = makeTask([atPositionZero, languages](const ScriptedCall& call, const platform::TensorView&) {
        const std::size_t n = call.prefix.size();
        if (call.cacheLength == 0 && (*atPositionZero)++ % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return ScriptedAnswer::choose(kOther);  // the detection
        }
        if (n == 1) return ScriptedAnswer::choose(kOther);
        if (n == 2) {
            languages->push_back(call.prefix[1]);  // the prompt's language token
            return ScriptedAnswer::choose(kTranscribe);
        }
        if (n == 3) return ScriptedAnswer::choose(timeToken(0.0));
        const int attempt = *atPositionZero / 2;
        if (attempt < 3) return ScriptedAnswer::choose(n < 100 ? words::hello : kEndOfText);
        if (n < 6) return ScriptedAnswer::choose(n % 2 ? words::world : words::hello);
        if (n == 6) return ScriptedAnswer::choose(timeToken(2.0));
        return ScriptedAnswer::choose(kEndOfText);
    });
    const std::string token = tokenizer->convertIdToToken(kOther).value();  // "<|code|>"
    const std::string code = token.substr(2, token.size() - 4);
    DecodingOptions options;
    options.detectLanguage = true;
    test::LogCapture log(Logging::LogLevel::debug);
    const auto result = task->run(burstAudio(5.0, {}), options);

    EXPECT_EQ(atPositionZero->load(), 6) << "three attempts, each detecting first";
    EXPECT_EQ(*languages, (std::vector<std::int64_t>(3, kOther))) << "every attempt prefilled the detected language";
    EXPECT_NE(code, "en");
    EXPECT_EQ(result.language(), code);
    std::size_t prefillLines = 0;
    for (const auto& line : log.messages) {
        if (line.find("Prefill prompt updated to: ") != std::string::npos) {
            ++prefillLines;
            EXPECT_THAT(line, HasSubstr(token));
        }
    }
    EXPECT_EQ(prefillLines, 3u);
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 1);
    // The detections' prediction time is counted with the decoding's.
    EXPECT_GE(task->timings().decodingPredictions, 0.15);
    ASSERT_EQ(result.segments().size(), 1u);
    EXPECT_EQ(result.text(), "Hello world");
}

TEST_F(TranscribeTaskTest, TheLastAttemptIsKeptWhenEveryAttemptFallsBack) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto task = makeTask(fallbackScript(attempts, 99));
    DecodingOptions options = englishOptions();
    options.temperatureFallbackCount = 0;
    const auto result = task->run(burstAudio(5.0, {}), options);
    EXPECT_EQ(attempts->load(), 1);
    EXPECT_EQ(task->timings().totalDecodingFallbacks, 0);
    EXPECT_EQ(result.segments().size(), 1u);
}

TEST_F(TranscribeTaskTest, ASilenceDecisionEndsTheLadderAndSkipsTheWindow) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto task = makeTask(fallbackScript(attempts, 99));
    DecodingOptions options = englishOptions();
    // The decoder's no-speech probability is 0: a negative threshold marks every window silent.
    options.noSpeechThreshold = -0.1f;
    options.logProbThreshold = std::nullopt;
    options.firstTokenLogProbThreshold = std::nullopt;
    const auto result = task->run(burstAudio(5.0, {}), options);
    EXPECT_EQ(attempts->load(), 1);
    EXPECT_TRUE(result.segments().empty());
    EXPECT_TRUE(reported.empty());
}

TEST_F(TranscribeTaskTest, ProgressReportsCarryTheWindowNumberAndAllArriveBeforeTheRunReturns) {
    auto task = makeTask(burstScript());
    std::mutex mutex;
    std::set<std::int64_t> windowIds;
    std::atomic<int> reports{0};
    const auto result = task->run(burstAudio(kBurstSeconds, kBursts), englishOptions(),
                                  [&](const TranscriptionProgress& progress) -> std::optional<bool> {
                                      // A slow callback lets reports queue up behind it.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                      std::lock_guard lock(mutex);
                                      windowIds.insert(progress.windowId);
                                      ++reports;
                                      return std::nullopt;
                                  });
    const int atReturn = reports.load();
    expectSegmentsAtBursts(result.segments(), kBursts);
    TextDecoder::waitForProgressReports();
    std::lock_guard lock(mutex);
    EXPECT_GT(atReturn, 0);
    EXPECT_EQ(reports.load(), atReturn) << "reports reached the callback after the run returned";
    for (auto id : windowIds) EXPECT_TRUE(id == 0 || id == 1) << id;
}

TEST_F(TranscribeTaskTest, AFalseAnswerStopsOnlyTheCurrentWindowWithinAFewSteps) {
    std::vector<Burst> bursts;
    for (int i = 0; i < 14; ++i) bursts.push_back({1.0 + 2.0 * i, 1.5 + 2.0 * i, 1 + i % 9});
    bursts.push_back({31.0, 31.5, 8});
    bursts.push_back({33.0, 33.5, 9});
    // Reports run detached, so on a loaded machine the loop could finish the
    // window before the answer arrives. Steps past the answer's point wait
    // (bounded) until it was given, then leave it a moment to land, as
    // real steps, which take milliseconds, would.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto task = makeTask([script = burstScript(), answered](const ScriptedCall& call, const platform::TensorView& encoded) {
        if (call.cacheLength >= 12 && !answered->load()) {
            for (int i = 0; i < 1000 && !answered->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return script(call, encoded);
    });
    task->run(burstAudio(kBurstSeconds, bursts), englishOptions(),
              [answered](const TranscriptionProgress& progress) -> std::optional<bool> {
                  if (progress.windowId == 0 && progress.tokens.size() >= 6) {
                      answered->store(true);
                      return false;
                  }
                  return std::nullopt;
              });
    // The first window was due 3 + 42 tokens and ends a few steps after the
    // answer; the run goes on from where it ended, and the next window,
    // not stopped, holds every burst from its seek on.
    ASSERT_GE(reported.size(), 2u);
    std::size_t firstWindowTokens = 0;
    for (const auto& segment : reported[0]) firstWindowTokens += segment.tokens.size();
    EXPECT_LT(firstWindowTokens, 30u);
    const double nextStart = double(reported[1].front().seek) / 16000.0;
    std::size_t due = 0;
    for (const auto& burst : bursts) due += burst.start >= nextStart - 0.03 && burst.end <= nextStart + 30.0 ? 1 : 0;
    EXPECT_GE(due, 2u);
    // Where the first window stopped moves the next seek by a step or two; a
    // burst that then sits on the next window's far edge may fall either way.
    EXPECT_LE(reported[1].size(), due);
    EXPECT_GE(reported[1].size() + 1, due);
}

TEST_F(TranscribeTaskTest, ARunWaitsForItsOwnReportsOnlyAndGetsItsEarlyStopAnswersPastAnotherRunsSlowCallback) {
    const auto audio = burstAudio(kBurstSeconds, kBursts);
    // The slow run's callback holds its first report until the end of the test.
    auto slow = taskOver(makeDecoder(burstScript()));
    slow->setSegmentDiscoveryCallback({});
    std::promise<void> release, slowHeld;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    std::thread slowRun([&] {
        slow->run(audio, englishOptions(), [&](const TranscriptionProgress&) -> std::optional<bool> {
            if (!held.exchange(true)) slowHeld.set_value();
            released.wait();
            return std::nullopt;
        });
    });
    slowHeld.get_future().wait();

    // The quick run answers false once its first window has six tokens. Its
    // steps past that point wait (bounded) for the answer to be given, so
    // the loop cannot outrun a report that is on its way.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto quick = taskOver(makeDecoder([script = burstScript(), answered, giveUp](const ScriptedCall& call,
                                                                                   const platform::TensorView& encoded) {
        if (call.cacheLength >= 12) {
            while (!answered->load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return script(call, encoded);
    }));
    std::vector<std::vector<TranscriptionSegment>> quickSegments;
    quick->setSegmentDiscoveryCallback(
        [&](const std::vector<TranscriptionSegment>& segments) { quickSegments.push_back(segments); });
    auto quickRun = std::async(std::launch::async, [&] {
        return quick->run(audio, englishOptions(), [answered](const TranscriptionProgress& progress) -> std::optional<bool> {
            if (progress.windowId == 0 && progress.tokens.size() >= 6) {
                answered->store(true);
                return false;
            }
            return std::nullopt;
        });
    });
    const bool quickEnded = quickRun.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool answerArrived = answered->load();
    release.set_value();
    slowRun.join();
    quickRun.wait();

    EXPECT_TRUE(quickEnded) << "the quick run waited for the slow run's reports";
    EXPECT_TRUE(answerArrived) << "the quick run's reports queued behind the slow callback";
    ASSERT_FALSE(quickSegments.empty());
    std::size_t firstWindowTokens = 0;
    for (const auto& segment : quickSegments[0]) firstWindowTokens += segment.tokens.size();
    EXPECT_LT(firstWindowTokens, 30u) << "the early stop did not reach the first window";
}

// Answers nothing, as a stage without its model does.
class SilentFeatures final : public FeatureExtracting {
public:
    std::optional<std::int64_t> melCount() const override { return std::nullopt; }
    std::optional<std::int64_t> windowSamples() const override { return std::nullopt; }
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType&) override {
        return std::nullopt;
    }
};

class SilentEncoder final : public AudioEncoding {
public:
    std::optional<std::int64_t> embedSize() const override { return std::nullopt; }
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType&) override {
        return std::nullopt;
    }
};

TEST_F(TranscribeTaskTest, AStageThatAnswersNothingFailsTheRunWithItsMessage) {
    struct Case {
        std::shared_ptr<FeatureExtracting> features;
        std::shared_ptr<AudioEncoding> encoder;
        const char* message;
    };
    const Case cases[] = {
        {std::make_shared<SilentFeatures>(), std::make_shared<EnergyEncoder>(), "Mel output is nil"},
        {std::make_shared<PassThroughFeatures>(), std::make_shared<SilentEncoder>(), "Encoder output is nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto task = std::make_shared<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr, c.encoder, c.features,
                                                     std::make_shared<SegmentSeeker>(), makeDecoder(burstScript()),
                                                     tokenizer);
        try {
            task->run(burstAudio(5.0, kBursts), englishOptions());
            ADD_FAILURE() << "ran";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST_F(TranscribeTaskTest, CancellationStopsTheRunBeforeTheNextStage) {
    auto task = makeTask(burstScript());
    std::stop_source stop;
    task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        reported.push_back(segments);
        stop.request_stop();
    });
    TaskCancellation::Scope scope(stop.get_token());
    EXPECT_THROW(task->run(burstAudio(kBurstSeconds, kBursts), englishOptions()), CancellationError);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(task->timings().totalEncodingRuns, 1);
}

}  // namespace
