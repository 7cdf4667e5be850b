/*
 * Tests that a Logger writes one "[subsystem:category] type: message" line to standard error
 * unless a callback was set with setLogCallback, in which case every record goes to the callback
 * instead until it is reset to nullptr. LogCapture holds the callback for its own lifetime, so
 * captures must not overlap. The swap test replaces the callback from one thread while others log.
 * The Signposter test shows that intervals log a begin and an end record only when signposts were
 * enabled at the interval's begin.
 */
#include "platform/base/Logger.h"
#include "platform/base/Signposter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::LogRecord;
using platform::LogType;

// Owned copies of one record's fields, built with std::string(...) so they can be checked after
// the callback has returned.
struct Captured {
    std::string subsystem, category, message;
    LogType type;
};

// Collects what reaches the sink while it lives; restores standard error after.
class LogCapture {
public:
    LogCapture() {
        platform::setLogCallback([this](const LogRecord& record) {
            // The logging thread calls this while the test thread may read records(), so both
            // sides take the mutex.
            std::lock_guard lock(mutex_);
            records_.push_back({std::string(record.subsystem), std::string(record.category),
                                std::string(record.message), record.type});
        });
    }
    // Resetting to nullptr sends later records back to standard error, which the second test
    // checks after its capture scope ends.
    ~LogCapture() { platform::setLogCallback(nullptr); }

    // Returns a copy under the lock, so callers can iterate without holding the mutex.
    std::vector<Captured> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<Captured> records_;
};

TEST(LoggerTest, WritesOneLineToStandardErrorByDefault) {
    const platform::Logger logger("com.rudezi.zaziziroda", "ZazizirOda");
    testing::internal::CaptureStderr();
    logger.error("Models are unavailable");
    // The embedded newline is passed through unchanged; the record still ends with exactly one
    // newline.
    logger.debug("two\nlines");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[com.rudezi.zaziziroda:ZazizirOda] error: Models are unavailable\n"
              "[com.rudezi.zaziziroda:ZazizirOda] debug: two\nlines\n");
}

TEST(LoggerTest, CallbackReceivesEverythingUntilRemoved) {
    const platform::Logger logger("app.example", "Recorder");
    {
        LogCapture capture;
        testing::internal::CaptureStderr();
        logger.info("started");
        logger.fault("gone");
        // While a callback is installed, nothing reaches standard error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].subsystem, "app.example");
        EXPECT_EQ(records[0].category, "Recorder");
        EXPECT_EQ(records[0].message, "started");
        EXPECT_EQ(records[0].type, LogType::info);
        EXPECT_EQ(records[1].type, LogType::fault);
    }
    testing::internal::CaptureStderr();
    logger.info("back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[app.example:Recorder] info: back\n");
}

// Threads log without pause while the callback is replaced over and over.
// Every message must reach exactly one callback, and a replaced callback
// (with the state it captured) must stay alive until its calls finish;
// the sanitizer build checks the latter.
TEST(LoggerTest, CallbackCanBeSwappedWhileOtherThreadsLog) {
    constexpr int threads = 4;
    constexpr int messagesPerThread = 5000;
    // Atomic because callbacks run on the logger threads.
    std::atomic<long> delivered{0};
    std::atomic<bool> stop{false};
    const auto installCounter = [&](int generation) {
        // Each callback shares this vector; reading (*counted)[0] during a call would touch freed
        // memory if a replaced callback were destroyed mid-call, which the sanitizer build
        // reports.
        auto counted = std::make_shared<std::vector<int>>(1, generation);
        platform::setLogCallback([counted, &delivered](const LogRecord& record) {
            if (record.message == "tick" && (*counted)[0] >= 0) delivered.fetch_add(1);
        });
    };
    installCounter(0);
    std::thread swapper([&] {
        for (int generation = 1; !stop.load(); ++generation) installCounter(generation);
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([] {
            const platform::Logger logger("test", "Swap");
            for (int i = 0; i < messagesPerThread; ++i) logger.debug("tick");
        });
    }
    for (auto& thread : loggers) thread.join();
    // Set only after every logger has joined, so swaps go on for the whole time messages are
    // logged.
    stop = true;
    swapper.join();
    platform::setLogCallback(nullptr);
    // 4 threads × 5000 messages = 20000 ticks, each counted by exactly one callback generation.
    EXPECT_EQ(delivered.load(), static_cast<long>(threads) * messagesPerThread);
}

TEST(SignposterTest, IntervalsAreSilentUnlessEnabled) {
    LogCapture capture;
    const platform::Signposter signposter("com.rudezi.zaziziroda", "TranscribeTask");
    platform::setSignpostsEnabled(false);
    const auto first = signposter.beginInterval("Decode");
    const auto second = signposter.beginInterval("Decode");
    // Ids stay distinct even while signposts are disabled.
    EXPECT_NE(first.id, second.id);
    signposter.endInterval("Decode", first);
    EXPECT_TRUE(capture.records().empty());

    platform::setSignpostsEnabled(true);
    const auto interval = signposter.beginInterval("TranscribeAudio");
    signposter.endInterval("TranscribeAudio", interval);
    // Begun while disabled: its end stays silent too.
    signposter.endInterval("Decode", second);
    // Turned off again so tests that run later in this process get no signpost records.
    platform::setSignpostsEnabled(false);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string id = std::to_string(interval.id);
    EXPECT_EQ(records[0].message, "begin TranscribeAudio #" + id);
    EXPECT_EQ(records[0].category, "TranscribeTask");
    EXPECT_EQ(records[0].type, LogType::debug);
    // rfind(..., 0) == 0 checks the prefix; the elapsed time that follows varies, so only the
    // trailing " ms" is compared.
    EXPECT_EQ(records[1].message.rfind("end TranscribeAudio #" + id + " ", 0), 0u);
    EXPECT_EQ(records[1].message.substr(records[1].message.size() - 3), " ms");
}

}  // namespace
