#include "platform/base/Logger.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// The callback is swapped as a whole under the lock and called outside it,
// kept alive by the caller's reference, so a slow callback never blocks
// other threads' logging and replacing it never frees it under a caller.
struct Sink {
    std::mutex mutex;
    std::shared_ptr<const LogCallback> callback;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

void writeToStandardError(const LogRecord& record) {
    std::string line;
    line.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 16);
    line += '[';
    line += record.subsystem;
    line += ':';
    line += record.category;
    line += "] ";
    line += toString(record.type);
    line += ": ";
    line += record.message;
    line += '\n';
    // One write per line, so lines from several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view toString(LogType type) noexcept {
    switch (type) {
        case LogType::debug: return "debug";
        case LogType::info: return "info";
        case LogType::error: return "error";
        case LogType::fault: return "fault";
    }
    return "unknown";
}

void setLogCallback(LogCallback callback) {
    std::shared_ptr<const LogCallback> replacement;
    if (callback) replacement = std::make_shared<const LogCallback>(std::move(callback));
    Sink& s = sink();
    std::shared_ptr<const LogCallback> previous;
    {
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.callback, std::move(replacement));
    }
    // `previous` is released here, outside the lock: its captures may log.
}

void writeLog(std::string_view subsystem, std::string_view category, LogType type,
              std::string_view message) {
    const LogRecord record{subsystem, category, type, message};
    std::shared_ptr<const LogCallback> callback;
    {
        Sink& s = sink();
        std::lock_guard lock(s.mutex);
        callback = s.callback;
    }
    if (callback) {
        (*callback)(record);
    } else {
        writeToStandardError(record);
    }
}

}  // namespace platform
