#pragma once

// The speech engine's one logging service. A shared instance filters messages
// by a level and writes them to the system log or to a callback the host
// installs. It also owns the engine's performance intervals for three stages,
// the resident-memory probe and the line formatter of timing reports.
//
// Every call site tests the level before it logs; Logging::debug / info / error
// do that test for the caller. The level starts at `none`, so a host that never
// configures logging sees no engine messages.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <atomic>

#include "ZazizirOda/core/NumberDescription.h"
#include "platform/base/Logger.h"
#include "platform/base/Signposter.h"

namespace zaziziroda {

// Text of one log item, the way the engine prints values: text as itself,
// numbers in their usual decimal form (doubles as "16000.0"), booleans as
// "true"/"false", anything with a description() member by that description.
template <typename T>
std::string logItemText(const T& item) {
    using Plain = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<Plain, bool>) {
        return item ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(item));
    } else if constexpr (std::is_same_v<Plain, char>) {
        return std::string(1, item);
    } else if constexpr (std::is_integral_v<Plain>) {
        return std::to_string(item);
    } else if constexpr (std::is_floating_point_v<Plain>) {
        return describeNumber(item);
    } else if constexpr (requires { { item.description() } -> std::convertible_to<std::string>; }) {
        return item.description();
    } else {
        std::ostringstream stream;
        stream << item;
        return stream.str();
    }
}

class Logging {
public:
    // Ordered from most to least verbose; a message of level L passes when the
    // configured raw value is at most L's.
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    // The kind of one message (debug, info or error; fault counts as error).
    using LogType = platform::LogType;

    using Callback = std::function<void(const std::string&)>;

    // The subsystem of the engine's messages when the process has no bundle
    // identifier of its own, and always the subsystem of the stage intervals.
    static constexpr std::string_view defaultSubsystem = "com.rudezi.zaziziroda";
    static constexpr std::string_view category = "ZazizirOda";

    // 1 to 4 give a level; every other value gives none.
    static std::optional<LogLevel> makeLogLevel(int rawValue) noexcept;
    // Whether a message of `type` passes at the configured `level`.
    static bool admits(LogLevel level, LogType type) noexcept;

    static Logging& shared();

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    // Level and callback may be changed while other threads log.
    LogLevel logLevel() const noexcept { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) noexcept { logLevel_.store(level, std::memory_order_relaxed); }

    // When set, every message goes to the callback instead of the system log;
    // an empty function restores the system log. The callback is called on the
    // logging thread and must tolerate calls from several threads at once.
    void setLoggingCallback(Callback callback);
    bool hasLoggingCallback() const;

    // Writes one message without looking at the level: the items joined by
    // `separator`. The terminator is accepted for symmetry with print-style
    // logging and never becomes part of the message.
    void log(const std::vector<std::string>& items, std::string_view separator = " ",
             std::string_view terminator = "\n", LogType type = LogType::info);

    // Level-filtered logging of any items, joined by a single blank.
    template <typename... Items>
    static void debug(const Items&... items) {
        logIfAdmitted(LogType::debug, items...);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        logIfAdmitted(LogType::info, items...);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        logIfAdmitted(LogType::error, items...);
    }

    // The process's resident memory in whole mebibytes (0 when unknown).
    static std::uint64_t getMemoryUsage();
    // Logs `message` + " - Memory usage: " + the usage + " MB" at debug level.
    static void logCurrentMemoryUsage(std::string_view message);

    // Performance intervals of the three instrumented stages, on the
    // subsystem "com.rudezi.zaziziroda": "EncodeAudio" per encoder run,
    // "ExtractAudioFeatures" per log-mel run, "TranscribeAudio" per transcribe
    // run and "Decode" around the decoding of each window.
    struct AudioEncoding {
        static const platform::Signposter& signposter();
    };
    struct FeatureExtractor {
        static const platform::Signposter& signposter();
    };
    struct TranscribeTask {
        static const platform::Signposter& signposter();
    };
    // Begins an interval; the state is always usable, traced or not.
    static platform::SignpostIntervalState beginSignpost(std::string_view name, const platform::Signposter& signposter) {
        return signposter.beginInterval(name);
    }
    // Ends the interval under the name it was begun with.
    static void endSignpost(std::string_view name, const platform::SignpostIntervalState& interval,
                            const platform::Signposter& signposter) {
        signposter.endInterval(name, interval);
    }

    // One line of a timing report: "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%"
    // of the time in milliseconds, the runs, the time per run (0 without runs)
    // and the share of the whole pipeline's `fullPipelineDuration` milliseconds.
    static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

private:
    Logging() = default;

    template <typename... Items>
    static void logIfAdmitted(LogType type, const Items&... items) {
        Logging& logger = shared();
        if (!admits(logger.logLevel(), type)) return;
        logger.log(std::vector<std::string>{logItemText(items)...}, " ", "\n", type);
    }

    void writeToSystemLog(LogType type, const std::string& message);

    std::atomic<LogLevel> logLevel_{LogLevel::none};
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const Callback> loggingCallback_;
};

// Free forms of the memory helpers.
std::uint64_t getMemoryUsage();
void logCurrentMemoryUsage(std::string_view message);

}  // namespace zaziziroda
