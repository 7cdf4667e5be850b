/*
 * Implements the shared logger, which filters by level and then sends each message either to a
 * host callback or to the platform system log. `log` joins the items first. It then copies the
 * callback pointer under the mutex and calls it outside the lock, so a callback may itself log or
 * replace the callback without deadlocking. The file also creates one never-destroyed signposter
 * per stage on first use, and provides the memory probe and the timing-report formatter.
 */
#include "ZazizirOda/core/Logging.h"

#include <cstdio>
#include <utility>

#include "platform/base/SystemInfo.h"

namespace zaziziroda {

std::optional<Logging::LogLevel> Logging::makeLogLevel(int rawValue) noexcept {
    // The accepted range matches the enum's raw values 1 to 4; 0, 5 or a negative value give
    // nullopt.
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return static_cast<LogLevel>(rawValue);
}

// Compares the configured level with a threshold chosen by message type. For example, level info
// (2) and a debug message (threshold 1) give 2 <= 1, so the message is dropped; level none (4)
// exceeds every threshold, since the highest is 3.
bool Logging::admits(LogLevel level, LogType type) noexcept {
    int threshold = 0;
    switch (type) {
        case LogType::debug: threshold = static_cast<int>(LogLevel::debug); break;
        case LogType::info: threshold = static_cast<int>(LogLevel::info); break;
        case LogType::error:
        case LogType::fault: threshold = static_cast<int>(LogLevel::error); break;
    }
    return static_cast<int>(level) <= threshold;
}

Logging& Logging::shared() {
    static Logging* instance = new Logging();  // lives for the whole process, also during exit
    return *instance;
}

void Logging::setLoggingCallback(Callback callback) {
    std::shared_ptr<const Callback> next;
    // An empty function leaves `next` null, so `hasLoggingCallback` reports false and `log` falls
    // back to the system log.
    if (callback) next = std::make_shared<const Callback>(std::move(callback));
    std::shared_ptr<const Callback> previous;
    {
        std::lock_guard lock(callbackMutex_);
        // A thread already inside `log` may still hold its own copy of the old pointer, so the old
        // callback stays alive until that call returns.
        previous = std::exchange(loggingCallback_, std::move(next));
    }
    // `previous` is released here, outside the lock: its captures may log.
}

bool Logging::hasLoggingCallback() const {
    std::lock_guard lock(callbackMutex_);
    return loggingCallback_ != nullptr;
}

void Logging::log(const std::vector<std::string>& items, std::string_view separator, std::string_view,
                  LogType type) {
    std::string message;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) message += separator;
        message += items[i];
    }
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard lock(callbackMutex_);
        // The lock is held only to copy the pointer; calling the callback under it would deadlock
        // if the callback logged through this non-recursive mutex.
        callback = loggingCallback_;
    }
    // The callback receives only the text; the message type is not passed on, and nothing reaches
    // the system log.
    if (callback) {
        (*callback)(message);
        return;
    }
    writeToSystemLog(type, message);
}

void Logging::writeToSystemLog(LogType type, const std::string& message) {
    // A process on this platform has no bundle identifier of its own.
    platform::writeLog(defaultSubsystem, category, type, message);
}

namespace {

const platform::Signposter& stageSignposter(const char* category) {
    // Leaked on purpose: intervals may still end while the process exits.
    return *new platform::Signposter(std::string(Logging::defaultSubsystem), category);
}

}  // namespace

const platform::Signposter& Logging::AudioEncoding::signposter() {
    // The function-local static is initialised once on the first call, even when several threads
    // call at the same time.
    static const platform::Signposter& instance = stageSignposter("AudioEncoding");
    return instance;
}

const platform::Signposter& Logging::FeatureExtractor::signposter() {
    static const platform::Signposter& instance = stageSignposter("FeatureExtractor");
    return instance;
}

const platform::Signposter& Logging::TranscribeTask::signposter() {
    static const platform::Signposter& instance = stageSignposter("TranscribeTask");
    return instance;
}

std::uint64_t Logging::getMemoryUsage() {
    return platform::residentMemoryMiB();
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    // The level test happens inside `debug`, but the memory probe and the string building run even
    // when debug messages are filtered out.
    Logging::debug(std::string(message) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    double milliseconds = time * 1000;
    // Example: time 0.5 s, runs 10, fullPipelineDuration 2000 gives 500 ms, 50 ms/run and 25%.
    double perRun = runs > 0 ? milliseconds / runs : 0;
    double percentage = (milliseconds / fullPipelineDuration) * 100;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", milliseconds, runs, perRun,
                  percentage);
    return buffer;
}

std::uint64_t getMemoryUsage() {
    return Logging::getMemoryUsage();
}

void logCurrentMemoryUsage(std::string_view message) {
    Logging::logCurrentMemoryUsage(message);
}

}  // namespace zaziziroda
