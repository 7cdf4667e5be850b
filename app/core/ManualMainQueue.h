#pragma once

// A main queue driven by hand, with a virtual clock that moves only when told
// to. Jobs posted from other threads are picked up by the run calls.

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "app/core/MainQueue.h"

namespace app {

class ManualMainQueue final : public MainQueue {
public:
    TaskId post(std::function<void()> job) override;
    TaskId postAfter(Duration delay, std::function<void()> job) override;
    void cancel(TaskId id) override;
    Clock::time_point now() const override;

    // Runs every job due now, including jobs those jobs post for now.
    // Answers how many ran.
    std::size_t runDue();
    // Moves the clock forward by `delta`, running each job at its due time.
    void advance(Duration delta);
    // Waits (in real time, at most `timeout`) until a job is due now and runs
    // the due jobs; answers whether any ran. For posts from other threads.
    bool waitAndRun(std::chrono::milliseconds timeout);
    // Jobs waiting, due or not.
    std::size_t pending() const;

private:
    using Key = std::pair<Clock::time_point, TaskId>;
    bool runOneDue();

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, std::function<void()>> jobs_;
    std::map<TaskId, Key> keys_;
    Clock::time_point now_{};
    TaskId nextId_ = 1;
};

}  // namespace app
