/*
 * Sends each error line to the installed sink, or to standard error when there is none. One
 * function-local static mutex guards both the sink call and sink swaps.
 */
#include "Hub/HubLogger.h"

#include <cstdio>
#include <mutex>

namespace hub {
namespace {
std::mutex& loggerMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

HubLogger& HubLogger::shared() {
    static HubLogger logger;
    return logger;
}

void HubLogger::error(std::string_view line) {
    std::lock_guard lock(loggerMutex());
    if (sink_) {
        sink_(line);
        return;
    }
    // %.*s prints exactly line.size() bytes, because a string_view need not end with a NUL.
    std::fprintf(stderr, "[hub] error: %.*s\n", static_cast<int>(line.size()), line.data());
}

HubLogger::Sink HubLogger::setSink(Sink sink) {
    std::lock_guard lock(loggerMutex());
    Sink old = std::move(sink_);
    sink_ = std::move(sink);
    return old;
}

}  // namespace hub
