#pragma once

// The main queue: the one thread on which the application model, its views
// and every platform callback run. In the application it is the GUI
// toolkit's event loop; tests drive a manual queue with a virtual clock.
//
// post, postAfter and cancel may be called from any thread; jobs run one at
// a time on the main thread, in the order of their due time (ties in posting
// order). Nothing that runs on the queue may block it: the X11 clipboard is
// served from this loop, so a blocked loop fails every paste.

#include <chrono>
#include <cstdint>
#include <functional>

namespace app {

class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;
    using TaskId = std::uint64_t;

    virtual ~MainQueue() = default;

    virtual TaskId post(std::function<void()> job) = 0;
    // Runs the job once `delay` has passed on the queue's clock.
    virtual TaskId postAfter(Duration delay, std::function<void()> job) = 0;
    // Drops a job that has not started; harmless for a finished or unknown id.
    virtual void cancel(TaskId id) = 0;
    // The queue's monotonic clock (virtual in tests).
    virtual Clock::time_point now() const = 0;
};

// Where work that must not run on the main queue goes (engine calls, output
// volume changes). A serial executor runs its jobs one at a time, in order.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(std::function<void()> job) = 0;
};

}  // namespace app
