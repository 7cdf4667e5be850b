#pragma once

// The hub client's logger (HubApi::logger): error-level lines on standard
// error unless a sink is installed (tests capture the lines this way).
// Both members take one process-wide lock, so any thread may log or swap the
// sink; the sink runs under that lock and must not log through it again.

#include <functional>
#include <string>
#include <string_view>

namespace hub {

class HubLogger {
public:
    using Sink = std::function<void(std::string_view line)>;

    static HubLogger& shared();

    void error(std::string_view line);
    // Replaces the sink; an empty sink restores standard error. Returns the old one.
    Sink setSink(Sink sink);

private:
    HubLogger() = default;
    Sink sink_;
};

}  // namespace hub
