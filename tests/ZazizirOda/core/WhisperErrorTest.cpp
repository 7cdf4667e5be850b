/*
 * Tests the error type's cases and messages and the shared logging facility it reports through.
 * Every error carries a case and a message, and reading the message logs it at any level except
 * none. Logging filters messages by level, hands each admitted one to a replaceable callback, and
 * falls back to the platform log when no callback is set. The last tests check that callbacks can
 * be swapped while messages are being logged.
 */
#include "ZazizirOda/core/WhisperError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"

namespace zaziziroda {
namespace {

using test::LogCapture;

TEST(WhisperErrorTest, EveryCaseCarriesItsMessage) {
    using C = WhisperError::Case;
    struct Case {
        WhisperError error;
        C errorCase;
        const char* name;
        const char* message;
    };
    // Each factory must set the matching case, and its message must come back unchanged from both
    // errorDescription and what.
    const Case cases[] = {
        {WhisperError::tokenizerUnavailable("Tokenizer is unavailable"), C::tokenizerUnavailable, "tokenizerUnavailable", "Tokenizer is unavailable"},
        {WhisperError::modelsUnavailable("Models are unavailable"), C::modelsUnavailable, "modelsUnavailable", "Models are unavailable"},
        {WhisperError::prefillFailed("Prefill failed"), C::prefillFailed, "prefillFailed", "Prefill failed"},
        {WhisperError::audioProcessingFailed("Failed to create node format"), C::audioProcessingFailed, "audioProcessingFailed", "Failed to create node format"},
        {WhisperError::decodingLogitsFailed("Unable to decode logits"), C::decodingLogitsFailed, "decodingLogitsFailed", "Unable to decode logits"},
        {WhisperError::segmentingFailed("Invalid alignment matrix shape"), C::segmentingFailed, "segmentingFailed", "Invalid alignment matrix shape"},
        {WhisperError::loadAudioFailed("Resource path does not exist /a b.wav"), C::loadAudioFailed, "loadAudioFailed", "Resource path does not exist /a b.wav"},
        {WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim"), C::prepareDecoderInputsFailed, "prepareDecoderInputsFailed", "Unable to determine kvCacheEmbedDim"},
        {WhisperError::transcriptionFailed("Audio samples are nil"), C::transcriptionFailed, "transcriptionFailed", "Audio samples are nil"},
        {WhisperError::decodingFailed("Decoding failed"), C::decodingFailed, "decodingFailed", "Decoding failed"},
        {WhisperError::microphoneUnavailable("No microphone"), C::microphoneUnavailable, "microphoneUnavailable", "No microphone"},
        {WhisperError::initializationError("MLMultiArray: Failed to initialize PixelBuffer"), C::initializationError, "initializationError", "MLMultiArray: Failed to initialize PixelBuffer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorCase(), c.errorCase);
        // caseName gives the case's own identifier as text.
        EXPECT_EQ(WhisperError::caseName(c.errorCase), c.name);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(WhisperErrorTest, EqualityNeedsTheSameCaseAndMessage) {
    EXPECT_EQ(WhisperError::decodingFailed("a"), WhisperError::decodingFailed("a"));
    EXPECT_FALSE(WhisperError::decodingFailed("a") == WhisperError::decodingFailed("b"));
    EXPECT_FALSE(WhisperError::decodingFailed("a") == WhisperError::transcriptionFailed("a"));
}

TEST(WhisperErrorTest, ReadingTheDescriptionLogsUnlessTheLevelIsNone) {
    const WhisperError error = WhisperError::modelsUnavailable("Models are unavailable");
    for (auto level : {Logging::LogLevel::debug, Logging::LogLevel::info, Logging::LogLevel::error}) {
        LogCapture log(level);
        error.errorDescription();
        error.what();
        // Each read, whether errorDescription or what, logs the message once, so two reads give
        // two entries.
        EXPECT_EQ(log.messages, (std::vector<std::string>{"Models are unavailable", "Models are unavailable"}));
    }
    LogCapture silent(Logging::LogLevel::none);
    // At level none the message is still returned; only the logging is skipped.
    EXPECT_EQ(error.errorDescription(), "Models are unavailable");
    EXPECT_TRUE(silent.messages.empty());
}

TEST(LoggingTest, LevelsAndRawValues) {
    using L = Logging::LogLevel;
    using T = Logging::LogType;
    // Raw values 1 to 4 map to levels, debug at 1 and none at 4; 0, 5 and -1 give no level.
    EXPECT_FALSE(Logging::makeLogLevel(0));
    EXPECT_FALSE(Logging::makeLogLevel(5));
    EXPECT_FALSE(Logging::makeLogLevel(-1));
    EXPECT_EQ(Logging::makeLogLevel(1), L::debug);
    EXPECT_EQ(Logging::makeLogLevel(4), L::none);
    struct Case {
        L level;
        bool debug, info, error;
    };
    // A level admits its own type and every more severe one: info admits info and error but not
    // debug, and none admits nothing.
    for (const Case& c : {Case{L::debug, true, true, true}, Case{L::info, false, true, true},
                          Case{L::error, false, false, true}, Case{L::none, false, false, false}}) {
        EXPECT_EQ(Logging::admits(c.level, T::debug), c.debug);
        EXPECT_EQ(Logging::admits(c.level, T::info), c.info);
        EXPECT_EQ(Logging::admits(c.level, T::error), c.error);
    }
}

TEST(LoggingTest, ClassLevelLoggingFiltersAndJoinsItems) {
    LogCapture log(Logging::LogLevel::info);
    Logging::debug("dropped");
    Logging::info("kept", 1, 2.0, true);
    Logging::error("also kept");
    // Items are joined with single spaces, doubles keep a decimal (2.0) and bools print as words.
    EXPECT_EQ(log.messages, (std::vector<std::string>{"kept 1 2.0 true", "also kept"}));
    log.messages.clear();
    // The items are joined with the given separator and the last argument does not appear in the
    // message; an empty list logs an empty string.
    Logging::shared().log({"a", "1", "b"}, "-", "ignored terminator");
    Logging::shared().log({});
    EXPECT_EQ(log.messages, (std::vector<std::string>{"a-1-b", ""}));
}

TEST(LoggingTest, WithoutACallbackMessagesGoToTheSystemLog) {
    std::vector<std::string> systemLog;
    platform::setLogCallback([&](const platform::LogRecord& record) {
        systemLog.push_back(std::string(record.subsystem) + "|" + std::string(record.category) + "|" +
                            std::string(platform::toString(record.type)) + "|" + std::string(record.message));
    });
    {
        LogCapture log(Logging::LogLevel::debug);
        Logging::info("to the callback");
        // Clearing the callback inside the capture's scope sends later messages to the platform
        // log as subsystem, category, type and message, which the platform hook above collects.
        Logging::shared().setLoggingCallback(nullptr);
        Logging::debug("to the system log");
        EXPECT_EQ(log.messages, std::vector<std::string>{"to the callback"});
    }
    // The platform hook is cleared so it stops writing into the local vector before the test ends.
    platform::setLogCallback(nullptr);
    EXPECT_EQ(systemLog, std::vector<std::string>{"com.rudezi.zaziziroda|ZazizirOda|debug|to the system log"});
}

TEST(LoggingTest, FormatTimeWithPercentage) {
    // 1.5 s is 1500 ms; over 3 runs that is 500 ms each, and 1500 of 3000 gives 50.00%; with 0
    // runs the per-run time prints as 0.00.
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 3, 3000), " 1500.00 ms /      3 runs (  500.00 ms/run) 50.00%");
    EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 0, 3000), " 1500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
}

TEST(LoggingTest, MemoryUsageIsLoggedOnlyAtDebug) {
    {
        LogCapture log(Logging::LogLevel::debug);
        // At debug level exactly one line is logged, made of the label, the memory figure and MB.
        Logging::logCurrentMemoryUsage("After loadAudio function");
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.messages[0].rfind("After loadAudio function - Memory usage: ", 0), 0u);
        EXPECT_TRUE(log.messages[0].ends_with(" MB"));
    }
    LogCapture log(Logging::LogLevel::info);
    // Below debug nothing is logged.
    logCurrentMemoryUsage("x");
    EXPECT_TRUE(log.messages.empty());
}

// A callback whose captured state logs while it is destroyed, as an object
// that reports its own shutdown does.
struct LogsWhenDestroyed {
    // Logs from a destructor, so whoever holds the last copy decides when this message is sent.
    ~LogsWhenDestroyed() { Logging::error("callback released"); }
};

TEST(LoggingTest, ReplacingACallbackReleasesTheOldOneOutsideTheLock) {
    std::vector<std::string> seen;
    LogCapture log(Logging::LogLevel::error);
    auto owned = std::make_shared<LogsWhenDestroyed>();
    Logging::shared().setLoggingCallback([owned](const std::string&) {});
    // After this the callback's captured copy is the only owner, so replacing the callback
    // destroys the object.
    owned.reset();
    // The old callback's captures are destroyed during the swap; their message
    // reaches the new callback instead of deadlocking on the swap's lock.
    Logging::shared().setLoggingCallback([&seen](const std::string& message) { seen.push_back(message); });
    // The message arriving here shows the new callback is in place before the old one is released.
    EXPECT_EQ(seen, std::vector<std::string>{"callback released"});
}

TEST(LoggingTest, LevelAndCallbackMayChangeWhileOtherThreadsLog) {
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&] {
            while (!stop.load()) Logging::error("message");
        });
    }
    // Four threads log without pause while this loop flips the level and swaps callbacks 400
    // times.
    for (int i = 0; i < 200; ++i) {
        Logging::shared().setLogLevel(i % 2 ? Logging::LogLevel::error : Logging::LogLevel::none);
        Logging::shared().setLoggingCallback([&](const std::string&) { delivered.fetch_add(1); });
        Logging::shared().setLoggingCallback([&](const std::string&) { delivered.fetch_add(1); });
    }
    stop = true;
    for (auto& thread : loggers) thread.join();
    // Resetting to none and no callback after joining means no later log reaches a lambda holding
    // references to this test's locals.
    Logging::shared().setLogLevel(Logging::LogLevel::none);
    Logging::shared().setLoggingCallback(nullptr);
    // The count may be zero, since half the time the level is none; the test passes when the
    // loggers run and join without a crash or hang.
    EXPECT_GE(delivered.load(), 0);
}

}  // namespace
}  // namespace zaziziroda
