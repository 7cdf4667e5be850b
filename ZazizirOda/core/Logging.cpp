#include "ZazizirOda/core/Logging.h"

#include <cstdio>

namespace zaziziroda {

std::optional<Logging::LogLevel> Logging::makeLogLevel(int rawValue) noexcept {
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return static_cast<LogLevel>(rawValue);
}

bool Logging::admits(LogLevel level, LogType type) noexcept {
    int threshold = 0;
    switch (type) {
        case LogType::debug: threshold = static_cast<int>(LogLevel::debug); break;
        case LogType::info: threshold = static_cast<int>(LogLevel::info); break;
        case LogType::error: threshold = static_cast<int>(LogLevel::error); break;
    }
    return static_cast<int>(level) <= threshold;
}

Logging& Logging::shared() {
    static Logging* instance = new Logging();  // lives for the whole process, also during exit
    return *instance;
}

void Logging::setLoggingCallback(Callback callback) {
    std::shared_ptr<const Callback> next;
    if (callback) next = std::make_shared<const Callback>(std::move(callback));
    std::lock_guard lock(callbackMutex_);
    loggingCallback_ = std::move(next);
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
        callback = loggingCallback_;
    }
    if (callback) {
        (*callback)(message);
        return;
    }
    writeToSystemLog(type, message);
}

void Logging::writeToSystemLog(LogType type, const std::string& message) {
    const char* label = type == LogType::debug ? "debug" : type == LogType::info ? "info" : "error";
    std::fprintf(stderr, "[%s] %s: %s\n", category.data(), label, message.c_str());
}

std::uint64_t Logging::getMemoryUsage() {
    return 0;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    Logging::debug(std::string(message) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    double milliseconds = time * 1000;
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
