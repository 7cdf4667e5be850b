#pragma once

// The process's log sink.
//
// Messages carry a subsystem (a reverse-DNS name such as
// "com.rudezi.zaziziroda"), a category within it and a type. By default each
// message is written to standard error as one line,
//   [subsystem:category] type: message
// A host can install a callback instead; installing, replacing and removing
// it is safe while other threads log. A message being delivered when the
// callback is replaced finishes on the callback it started with. Callbacks
// run on the logging thread and must tolerate calls from several threads at
// once. The sink does not filter: callers decide what is worth logging.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogType {
    debug,
    info,
    error,
    fault,
};

// "debug", "info", "error", "fault".
std::string_view toString(LogType type) noexcept;

struct LogRecord {
    std::string_view subsystem;
    std::string_view category;
    LogType type;
    std::string_view message;
};

using LogCallback = std::function<void(const LogRecord&)>;

// Sends later messages to `callback`; an empty callback restores standard error.
void setLogCallback(LogCallback callback);

// Delivers one message to the current callback, or to standard error.
void writeLog(std::string_view subsystem, std::string_view category, LogType type,
              std::string_view message);

// A log handle for one subsystem and category.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    void log(LogType type, std::string_view message) const {
        writeLog(subsystem_, category_, type, message);
    }
    void debug(std::string_view message) const { log(LogType::debug, message); }
    void info(std::string_view message) const { log(LogType::info, message); }
    void error(std::string_view message) const { log(LogType::error, message); }
    void fault(std::string_view message) const { log(LogType::fault, message); }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
