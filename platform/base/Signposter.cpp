/*
 * Keeps one process-wide on/off switch for signposts, read from the environment on first use, and
 * one counter that numbers every interval whether enabled or not. beginInterval always takes a
 * number, but only while enabled does it stamp a start time and log the begin line. endInterval
 * logs the end line with elapsed milliseconds only for states whose begin line went out.
 */
#include "platform/base/Signposter.h"

#include "platform/base/Logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

bool enabledByEnvironment() noexcept {
    const char* value = std::getenv("VELMORAND_SIGNPOSTS");
    return value != nullptr && std::string_view(value) == "1";
}

std::atomic<bool>& enabledFlag() noexcept {
    // A function-local static, so the environment is read on the first call rather than during
    // static initialization; only the exact value "1" enables.
    static std::atomic<bool> flag{enabledByEnvironment()};
    return flag;
}

std::atomic<std::uint64_t> nextIntervalId{1};

}  // namespace

bool signpostsEnabled() noexcept { return enabledFlag().load(std::memory_order_relaxed); }

void setSignpostsEnabled(bool enabled) noexcept {
    enabledFlag().store(enabled, std::memory_order_relaxed);
}

SignpostIntervalState Signposter::beginInterval(std::string_view name) const {
    SignpostIntervalState state;
    // The number is taken before the enabled check, so disabled intervals still use up ids and ids
    // stay unique across switches.
    state.id = nextIntervalId.fetch_add(1, std::memory_order_relaxed);
    if (!signpostsEnabled()) return state;
    state.emitted = true;
    state.begin = std::chrono::steady_clock::now();
    std::string message = "begin ";
    message += name;
    message += " #" + std::to_string(state.id);
    writeLog(subsystem_, category_, LogType::debug, message);
    return state;
}

void Signposter::endInterval(std::string_view name, const SignpostIntervalState& state) const {
    if (!state.emitted) return;
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - state.begin;
    char milliseconds[32];
    // Three decimals: an interval of 1.23456 ms is logged as "1.235 ms".
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", elapsed.count());
    std::string message = "end ";
    message += name;
    message += " #" + std::to_string(state.id) + " " + milliseconds + " ms";
    writeLog(subsystem_, category_, LogType::debug, message);
}

}  // namespace platform
