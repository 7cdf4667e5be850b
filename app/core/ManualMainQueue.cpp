/*
 * Keeps jobs in a map ordered by due time and then id, so the first entry is always the next job
 * to run, and ids rise with each post, which keeps ties in posting order. A second map from id to
 * key lets cancel find a job without a search. All state is guarded by one mutex, while the run
 * calls run each job with the lock released.
 */
#include "app/core/ManualMainQueue.h"

namespace app {

MainQueue::TaskId ManualMainQueue::post(std::function<void()> job) {
    return postAfter(Duration::zero(), std::move(job));
}

MainQueue::TaskId ManualMainQueue::postAfter(Duration delay, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    TaskId id = nextId_++;
    // A negative delay is clamped to zero, so the job is due now and never sorts ahead of
    // earlier-posted jobs due now.
    Key key{now_ + (delay < Duration::zero() ? Duration::zero() : delay), id};
    jobs_.emplace(key, std::move(job));
    keys_.emplace(id, key);
    posted_.notify_all();
    return id;
}

void ManualMainQueue::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(id);
    if (it == keys_.end()) return;
    jobs_.erase(it->second);
    keys_.erase(it);
}

MainQueue::Clock::time_point ManualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualMainQueue::runOneDue() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || jobs_.begin()->first.first > now_) return false;
        auto it = jobs_.begin();
        job = std::move(it->second);
        // The id is dropped before the job runs, so cancelling the running job's own id finds
        // nothing.
        keys_.erase(it->first.second);
        jobs_.erase(it);
    }
    // Running the job unlocked lets it post or cancel on this queue without deadlocking on the
    // mutex.
    job();
    return true;
}

std::size_t ManualMainQueue::runDue() {
    std::size_t count = 0;
    while (runOneDue()) ++count;
    return count;
}

void ManualMainQueue::advance(Duration delta) {
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + delta;
    }
    for (;;) {
        runDue();
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || jobs_.begin()->first.first > target) {
            now_ = target;
            break;
        }
        // The clock steps to each due time in turn: from 0 with jobs at 30 ms and 80 ms,
        // advance(100 ms) runs one at 30, the other at 80, then stops at 100.
        now_ = jobs_.begin()->first.first;
    }
    runDue();
}

bool ManualMainQueue::waitAndRun(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        bool due = posted_.wait_for(lock, timeout, [&] {
            return !jobs_.empty() && jobs_.begin()->first.first <= now_;
        });
        if (!due) return false;
    }
    return runDue() > 0;
}

std::size_t ManualMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace app
