#pragma once

// Performance intervals ("signposts") on a subsystem and category.
//
// beginInterval/endInterval bracket a stretch of work under a name. While
// signposts are disabled (the default) they cost one atomic increment;
// enabled, through setSignpostsEnabled or the
// environment variable VELMORAND_SIGNPOSTS=1 at start-up, the begin and the
// end each go to the log sink as a debug message of the signposter's
// subsystem and category:
//   begin <name> #<id>
//   end <name> #<id> <milliseconds> ms
//
// A Signposter never changes after construction and interval ids come from
// one atomic counter, so intervals may begin and end on any thread at once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The state of one open interval, returned by beginInterval and handed back
// to endInterval. Always usable, whether or not signposts are enabled.
struct SignpostIntervalState {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point begin{};
    bool emitted = false;  // whether the begin event went out
};

bool signpostsEnabled() noexcept;
void setSignpostsEnabled(bool enabled) noexcept;

class Signposter {
public:
    Signposter(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    SignpostIntervalState beginInterval(std::string_view name) const;
    // Ends the interval under the name it was begun with. The end event goes
    // out only when the begin event did, so a switch in between never leaves
    // half an interval in the log.
    void endInterval(std::string_view name, const SignpostIntervalState& state) const;

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
