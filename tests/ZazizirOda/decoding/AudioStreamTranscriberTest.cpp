/*
 * Tests a streaming transcriber that repeatedly takes captured audio from a scripted audio
 * processor, decodes it with a scripted decoder model, and splits the result into confirmed and
 * unconfirmed segments. The fixture builds the transcriber with a state-change callback that
 * appends each new state under a mutex. It runs startStreamTranscription on its own thread, since
 * that call blocks, and polls state() until a condition holds or twenty seconds pass. A StepGate
 * wraps the decoder script so a test can park decoder steps mid-pass and see how many ran at once.
 * TearDown stops the transcriber and then joins the loop thread.
 */
#include "ZazizirOda/decoding/AudioStreamTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "BurstNetworks.h"
#include "ScriptedAudioProcessing.h"
#include "ScriptedNetworks.h"
#include "WordTokenizer.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "ZazizirOda/decoding/TextDecoder.h"
#include "tests/ZazizirOda/core/LogCapture.h"

using namespace zaziziroda;
using namespace velmorand_test;
using ::testing::HasSubstr;
using State = AudioStreamTranscriber::State;

namespace {

// Six half-second bursts, 1.5 s apart and labelled 1 to 6, which the tests expect back as segments
// whose text contains tone1 to tone6; a 6.2 s clip holds bursts 1 to 4 and a 9.5 s clip holds all
// six.
const std::vector<Burst> kBursts = {{1.0, 1.5, 1}, {2.5, 3.0, 2}, {4.0, 4.5, 3}, {5.5, 6.0, 4},
                                    {7.0, 7.5, 5}, {8.5, 9.0, 6}};

// Holds every decoder step while closed, and counts the steps under way.
struct StepGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    // active counts steps inside the wrapper right now, peak is the largest active ever seen, and
    // held counts steps parked by a closed gate.
    int active = 0, peak = 0, held = 0;

    // Only sets the flag, and nobody waits for it to become true, so no notify is needed; steps
    // already past the check are not stopped.
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
    }
    // The flag is cleared under the lock before notifying, so a parked step that wakes sees
    // !closed and leaves its wait.
    void open() {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        changed.notify_all();
    }
    // Waits (bounded) until `count` steps are held.
    bool holding(int count) {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups; the result is false if twenty seconds
        // pass first.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return held >= count; });
    }

    // active is raised before the gate check, so a parked step still counts toward peak. The
    // notify lets holding() see the new held count. The bounded wait lets a step go on after
    // twenty seconds even if the gate stays closed, so a failed test does not hang.
    DecoderScript around(DecoderScript script) {
        return [this, script](const ScriptedCall& call, const platform::TensorView& encoded) {
            {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++active);
                if (closed) {
                    ++held;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(20), [&] { return !closed; });
                    --held;
                }
            }
            // The script runs outside the lock, so steps from two passes could overlap and push
            // peak above 1.
            ScriptedAnswer answer = script(call, encoded);
            std::lock_guard lock(mutex);
            --active;
            return answer;
        };
    }
};

class AudioStreamTranscriberTest : public ::testing::Test {
protected:
    // The decoder is given its model and tokenizer before any transcriber is made, so every test
    // starts with a loaded decoder.
    void SetUp() override {
        decoder->setModel(model.load());
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(true);
    }
    void TearDown() override {
        // Stopping must come before the join, or a running loop would never return and the join
        // would block.
        if (transcriber) transcriber->stopStreamTranscription();
        if (loop.joinable()) loop.join();
    }

    // Confirmation needs two trailing segments, silence is judged against 0.3, and the compression
    // check looks at 20 tokens. The state callback stores only the new state, and the permission
    // callback always answers the given value.
    std::shared_ptr<AudioStreamTranscriber> make(bool useVAD = false, bool permission = true) {
        DecodingOptions options;
        options.language = "en";
        transcriber = std::make_shared<AudioStreamTranscriber>(
            std::make_shared<EnergyEncoder>(), std::make_shared<PassThroughFeatures>(),
            std::make_shared<SegmentSeeker>(), decoder, tokenizer, audio, options,
            /*requiredSegmentsForConfirmation=*/2, /*silenceThreshold=*/0.3f, /*compressionCheckWindow=*/20, useVAD,
            [this](const State&, const State& newState) {
                std::lock_guard lock(historyMutex);
                history.push_back(newState);
            },
            [permission] { return permission; });
        return transcriber;
    }

    void startLoop() {
        // startStreamTranscription blocks for as long as the loop runs, so it gets its own thread,
        // which TearDown joins.
        loop = std::thread([this] { transcriber->startStreamTranscription(); });
    }

    // Waits (bounded) until a state satisfies `condition`.
    bool eventually(const std::function<bool(const State&)>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Each poll reads a fresh state copy and sleeps 5 ms between tries.
            if (condition(transcriber->state())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Copied under the lock because the loop thread appends to history from the state callback.
    std::vector<State> historyCopy() {
        std::lock_guard lock(historyMutex);
        return history;
    }

    std::shared_ptr<WhisperTokenizer> tokenizer = makeWordTokenizer();
    StepGate gate;
    // gate is declared before model, so it is already built when around() captures its address
    // here.
    ScriptedDecoderModel model{burstDecoderShape(false), gate.around(burstScript())};
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::shared_ptr<ScriptedAudioProcessing> audio = std::make_shared<ScriptedAudioProcessing>();
    std::shared_ptr<AudioStreamTranscriber> transcriber;
    std::thread loop;
    std::mutex historyMutex;
    std::vector<State> history;
};

std::vector<std::string> texts(const std::vector<TranscriptionSegment>& segments) {
    std::vector<std::string> list;
    for (const auto& segment : segments) list.push_back(segment.text);
    return list;
}

// burstAudio yields 16000 samples a second, so 16000 samples are exactly one second, too little
// for a pass; lastBufferSize stays 0.
TEST_F(AudioStreamTranscriberTest, PassesWaitForMoreThanASecondOfNewAudio) {
    make();
    audio->setSamples(std::vector<float>(16000, 0.0f));
    startLoop();
    ASSERT_TRUE(eventually([](const State& s) { return s.currentText == AudioStreamTranscriber::waitingText; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(transcriber->state().lastBufferSize, 0);  // exactly one second is not enough

    // A duration of 16001/16000 s gives 16001 samples, one more than a second, so the next pass
    // runs over it.
    audio->setSamples(burstAudio(16001.0 / 16000.0, {{0.2, 0.5, 1}, {0.6, 0.9, 2}}));
    ASSERT_TRUE(eventually([](const State& s) { return s.lastBufferSize == 16001 && !s.unconfirmedSegments.empty(); }));
    EXPECT_THAT(texts(transcriber->state().unconfirmedSegments),
                ::testing::ElementsAre(HasSubstr("tone1"), HasSubstr("tone2")));
    // With two segments heard and two required for confirmation, both stay unconfirmed.
    EXPECT_TRUE(transcriber->state().confirmedSegments.empty());
}

TEST_F(AudioStreamTranscriberTest, OlderSegmentsAreConfirmedOnceAndLaterPassesStartAfterThem) {
    make();
    // Bursts 1 to 4 decode to four segments; the last two stay unconfirmed, so tone1 and tone2 get
    // confirmed.
    audio->setSamples(burstAudio(6.2, kBursts));  // bursts 1 to 4 heard so far
    startLoop();
    // The confirmed and the unconfirmed lists are two assignments: wait for both.
    const auto lastUnconfirmedHas = [](const State& s, const char* text) {
        return s.unconfirmedSegments.size() == 2 && s.unconfirmedSegments.back().text.find(text) != std::string::npos;
    };
    ASSERT_TRUE(eventually([&](const State& s) { return s.confirmedSegments.size() == 2 && lastUnconfirmedHas(s, "tone4"); }));
    State first = transcriber->state();
    EXPECT_THAT(texts(first.confirmedSegments), ::testing::ElementsAre(HasSubstr("tone1"), HasSubstr("tone2")));
    EXPECT_THAT(texts(first.unconfirmedSegments), ::testing::ElementsAre(HasSubstr("tone3"), HasSubstr("tone4")));
    // 3.0 s is where burst 2, the last confirmed one, ends.
    EXPECT_NEAR(first.lastConfirmedSegmentEndSeconds, 3.0, 0.03);

    // At 9.5 s all six bursts are heard: bursts 3 and 4 get confirmed and 5 and 6 remain
    // unconfirmed.
    audio->setSamples(burstAudio(9.5, kBursts));
    ASSERT_TRUE(eventually([&](const State& s) { return s.confirmedSegments.size() >= 4 && lastUnconfirmedHas(s, "tone6"); }));
    const State later = transcriber->state();
    EXPECT_THAT(texts(later.confirmedSegments),
                ::testing::ElementsAre(HasSubstr("tone1"), HasSubstr("tone2"), HasSubstr("tone3"), HasSubstr("tone4")));
    EXPECT_THAT(texts(later.unconfirmedSegments), ::testing::ElementsAre(HasSubstr("tone5"), HasSubstr("tone6")));
    // Only decoded from the last confirmed end on: no segment before it came back.
    for (const auto& segment : later.unconfirmedSegments) EXPECT_GE(segment.start, first.lastConfirmedSegmentEndSeconds);
}

TEST_F(AudioStreamTranscriberTest, ANewStartBeginsAfresh) {
    make();
    audio->setSamples(burstAudio(6.2, kBursts));
    // The energy list reaches the state only once deliverBuffer hands it over, as the wait below
    // checks.
    audio->setEnergy({0.5f, 0.6f});
    startLoop();
    ASSERT_TRUE(eventually([](const State& s) { return s.confirmedSegments.size() == 2; }));
    audio->deliverBuffer();
    ASSERT_TRUE(eventually([](const State& s) { return s.bufferEnergy == std::vector<float>{0.5f, 0.6f}; }));
    transcriber->stopStreamTranscription();
    loop.join();

    // The processor starts its capture empty again: 1.5 s of new audio must
    // be enough for a pass, and it decodes from the start.
    audio->setSamples(burstAudio(1.5, {{0.2, 0.5, 7}, {0.8, 1.1, 8}}));
    audio->setEnergy({});
    // The first state recorded after this index is the one the restart sets.
    const std::size_t before = historyCopy().size();
    startLoop();
    // 1.5 s gives 24000 samples; reaching that size shows the counting started from zero again.
    ASSERT_TRUE(eventually([](const State& s) { return s.lastBufferSize == 24000 && !s.unconfirmedSegments.empty(); }));
    const auto states = historyCopy();
    ASSERT_GT(states.size(), before);
    const State& restarted = states[before];
    EXPECT_TRUE(restarted.isRecording);
    EXPECT_EQ(restarted.lastBufferSize, 0);
    EXPECT_EQ(restarted.lastConfirmedSegmentEndSeconds, 0.0f);
    EXPECT_TRUE(restarted.confirmedSegments.empty());
    EXPECT_TRUE(restarted.bufferEnergy.empty());
    EXPECT_THAT(texts(transcriber->state().unconfirmedSegments),
                ::testing::ElementsAre(HasSubstr("tone7"), HasSubstr("tone8")));
}

// Both scopes share one transcriber and one audio processor, so captureStops is cumulative: 1
// after the first scope, 2 after the second.
TEST_F(AudioStreamTranscriberTest, FailuresStopCaptureAndClearRecording) {
    {
        SCOPED_TRACE("capture that fails to start");
        make();
        audio->failCaptureStart = true;
        // startStreamTranscription runs on the test thread here, so its exception reaches the test
        // directly.
        EXPECT_THROW(transcriber->startStreamTranscription(), std::runtime_error);
        EXPECT_FALSE(transcriber->state().isRecording);
        EXPECT_EQ(audio->captureStops.load(), 1);
    }
    {
        SCOPED_TRACE("a pass that fails");
        audio->failCaptureStart = false;
        // A pass whose audio windows fail is logged at error level and ends the loop rather than
        // throwing out of the start.
        audio->failWindows = true;
        audio->setSamples(burstAudio(3.0, kBursts));
        test::LogCapture log(Logging::LogLevel::error);
        transcriber->startStreamTranscription();  // returns once the pass has failed
        EXPECT_FALSE(transcriber->state().isRecording);
        EXPECT_EQ(audio->captureStops.load(), 2);
        EXPECT_THAT(log.messages, ::testing::Contains(HasSubstr("Error: Audio samples are nil")));
    }
}

TEST_F(AudioStreamTranscriberTest, RefusedPermissionChangesNothing) {
    // With permission refused, no capture starts and no state change is recorded, only an error is
    // logged.
    make(false, /*permission=*/false);
    test::LogCapture log(Logging::LogLevel::error);
    transcriber->startStreamTranscription();
    EXPECT_EQ(audio->captureStarts.load(), 0);
    EXPECT_TRUE(historyCopy().empty());
    EXPECT_THAT(log.messages, ::testing::Contains(HasSubstr("Microphone access was not granted.")));
}

TEST_F(AudioStreamTranscriberTest, SilenceIsSkippedWithVoiceDetection) {
    make(/*useVAD=*/true);
    audio->setSamples(burstAudio(3.0, kBursts));
    // An energy of 0.01 is below the 0.3 silence threshold, so voice detection skips the buffer.
    audio->setEnergy(std::vector<float>(50, 0.01f));
    startLoop();
    ASSERT_TRUE(eventually([](const State& s) { return s.currentText == AudioStreamTranscriber::waitingText; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(transcriber->state().lastBufferSize, 0);  // skipped audio counts again later
    // 0.9 is above the threshold, so the held-back 3 s, 48000 samples, are now transcribed.
    audio->setEnergy(std::vector<float>(50, 0.9f));
    ASSERT_TRUE(eventually([](const State& s) { return s.lastBufferSize == 48000; }));
}

TEST_F(AudioStreamTranscriberTest, AStartAfterAStopWaitsForTheOldLoopWhosePassStillRuns) {
    make();
    audio->setSamples(burstAudio(3.0, kBursts));
    // Closing the gate first parks the first pass in its first decoder step.
    gate.close();
    auto first = std::async(std::launch::async, [this] { transcriber->startStreamTranscription(); });
    ASSERT_TRUE(gate.holding(1));  // the first loop is inside a pass

    transcriber->stopStreamTranscription();
    // This start is issued while the old pass is still parked; the gate opens only afterwards.
    auto second = std::async(std::launch::async, [this] { transcriber->startStreamTranscription(); });
    gate.open();
    // The old loop ends after its pass; the new one then runs alone.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the old loop went on with the new recording";
    ASSERT_TRUE(eventually([](const State& s) { return s.isRecording && s.lastBufferSize == 48000; }));
    // Two capture starts: the old loop's and the new one's.
    EXPECT_EQ(audio->captureStarts.load(), 2);
    transcriber->stopStreamTranscription();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // peak is read under the gate's own mutex, since decoder steps write it under that lock.
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.peak, 1) << "two passes decoded at once";
}

TEST_F(AudioStreamTranscriberTest, TwoStartsAtOnceRunOneLoop) {
    // The first start waits in the permission request until released; a
    // second start meanwhile must return at once, without a loop of its own.
    std::promise<void> release;
    // The shared future can be waited on from the permission callback, which the first start's
    // thread calls.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    DecodingOptions options;
    options.language = "en";
    transcriber = std::make_shared<AudioStreamTranscriber>(
        std::make_shared<EnergyEncoder>(), std::make_shared<PassThroughFeatures>(), std::make_shared<SegmentSeeker>(),
        decoder, tokenizer, audio, options, 2, 0.3f, 20, false, nullptr, [&] {
            // Only the first request blocks; any later request returns at once, and asked counts
            // them.
            if (++asked == 1) released.wait_for(std::chrono::seconds(20));
            return true;
        });
    audio->setSamples(burstAudio(3.0, kBursts));
    auto first = std::async(std::launch::async, [this] { transcriber->startStreamTranscription(); });
    while (asked.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = std::async(std::launch::async, [this] { transcriber->startStreamTranscription(); });
    const bool secondReturned = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released only after the check, so the second start's return cannot come from the first
    // having finished.
    release.set_value();
    EXPECT_TRUE(secondReturned) << "the second start ran a loop of its own";
    ASSERT_TRUE(eventually([](const State& s) { return s.lastBufferSize == 48000; }));
    transcriber->stopStreamTranscription();
    EXPECT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    second.wait();
    // One permission request and one capture start show that the second start ran no loop.
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(audio->captureStarts.load(), 1);
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.peak, 1);
}

// Lets a test hand the transcriber progress reports as a pass would.
class ReportedTranscriber : public AudioStreamTranscriber {
public:
    using AudioStreamTranscriber::AudioStreamTranscriber;
    // Builds a progress report with the given text and fallback count and calls the protected
    // onProgressCallback with it, as a pass would, with no decoding.
    void report(std::string text, double fallbacks) {
        TranscriptionProgress progress;
        progress.text = std::move(text);
        progress.timings.totalDecodingFallbacks = fallbacks;
        onProgressCallback(progress);
    }
};

TEST_F(AudioStreamTranscriberTest, AShorterReportKeepsTheAbandonedTextOrLogsTheFallback) {
    auto reported = std::make_shared<ReportedTranscriber>(
        std::make_shared<EnergyEncoder>(), std::make_shared<PassThroughFeatures>(), std::make_shared<SegmentSeeker>(),
        decoder, tokenizer, audio, DecodingOptions{}, 2, 0.3f, 20, false);
    test::LogCapture log(Logging::LogLevel::info);
    // A report that grows from the previous one abandons nothing.
    reported->report("tone1 tone2", 0);
    reported->report("tone1 tone2 tone3", 0);
    EXPECT_TRUE(reported->state().unconfirmedText.empty());
    // Shorter, same fallback count: a new decoding; the old text is kept.
    reported->report("tone4", 0);
    EXPECT_EQ(reported->state().unconfirmedText, std::vector<std::string>{"tone1 tone2 tone3"});
    EXPECT_EQ(reported->state().currentText, "tone4");
    // Shorter (in characters, not bytes), another count: only the line.
    reported->report("é", 2);
    EXPECT_EQ(reported->state().unconfirmedText, std::vector<std::string>{"tone1 tone2 tone3"});
    EXPECT_EQ(reported->state().currentFallbacks, 2);
    EXPECT_THAT(log.messages, ::testing::Contains(HasSubstr("Fallback occured: 2")));
    reported->report("ab", 2);  // "é" is one character: not shorter
    EXPECT_EQ(reported->state().unconfirmedText.size(), 1u);
}

TEST_F(AudioStreamTranscriberTest, APassOverTwoWindowsKeepsTheFirstWindowsTextAsUnconfirmed) {
    // The reports of the second window start short again: the first
    // window's text is abandoned into unconfirmedText, then cleared when the
    // pass ends.
    make();
    // The 38 s clip spans two windows; bursts 1 and 2 fall in the first, bursts 4 and 5 in the
    // second.
    std::vector<Burst> bursts = {{2.0, 3.0, 1}, {10.0, 12.5, 2}, {35.0, 36.0, 4}, {37.0, 37.5, 5}};
    audio->setSamples(burstAudio(38.0, bursts));
    startLoop();
    // Two unconfirmed segments and a non-zero buffer size show the pass over both windows has
    // finished.
    ASSERT_TRUE(eventually([](const State& s) { return s.unconfirmedSegments.size() == 2 && s.lastBufferSize > 0; }));
    bool abandoned = false;
    // Any recorded state may have carried the abandoned text, so all of them are searched.
    for (const State& state : historyCopy()) {
        for (const auto& text : state.unconfirmedText) abandoned |= text.find("tone2") != std::string::npos;
    }
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(transcriber->state().unconfirmedText.empty());
}

// shouldStopEarly returns false where the test expects a stop and nullopt where decoding goes on.
TEST(StreamEarlyStopTest, StopsOnRepetitionOrLowConfidenceOnlyAgainstGivenThresholds) {
    TranscriptionProgress repetitive;
    repetitive.tokens = std::vector<std::int64_t>(40, words::hello);
    TranscriptionProgress varied;
    // Forty distinct tokens spaced 37 apart, so nothing repeats.
    for (std::int64_t i = 0; i < 40; ++i) varied.tokens.push_back(1000 + i * 37);
    DecodingOptions options;  // 2.4 and -1.0
    // Forty copies of one token compress well past 2.4 over a 20-token window.
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(repetitive, options, 20), false);
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(varied, options, 20), std::nullopt);
    // With forty tokens and a window of forty, no check runs, so nullopt comes back.
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(repetitive, options, 40), std::nullopt);  // not more than the window

    DecodingOptions noThresholds;
    noThresholds.compressionRatioThreshold = std::nullopt;
    noThresholds.logProbThreshold = std::nullopt;
    repetitive.avgLogprob = -5.0f;
    // Without thresholds neither the repetition nor an average log-probability of -5 stops
    // decoding.
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(repetitive, noThresholds, 20), std::nullopt);
    varied.avgLogprob = -1.5f;
    // -1.5 is below the -1.0 threshold, so it stops; -0.5 is not, so decoding goes on.
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(varied, options, 20), false);
    varied.avgLogprob = -0.5f;
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(varied, options, 20), std::nullopt);
}

}  // namespace
