#pragma once

// Sends the engine's log to a list for the lifetime of the object, at a
// chosen level; afterwards logging is back to its defaults (level none, the
// system log).

#include <string>
#include <vector>

#include "ZazizirOda/core/Logging.h"

namespace zaziziroda::test {

class LogCapture {
public:
    explicit LogCapture(Logging::LogLevel level) {
        Logging::shared().setLogLevel(level);
        Logging::shared().setLoggingCallback([this](const std::string& message) { messages.push_back(message); });
    }
    ~LogCapture() {
        Logging::shared().setLogLevel(Logging::LogLevel::none);
        Logging::shared().setLoggingCallback(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages;
};

}  // namespace zaziziroda::test
