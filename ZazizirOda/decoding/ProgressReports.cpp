#include "ZazizirOda/decoding/ProgressReports.h"

#include <system_error>

namespace zaziziroda::progress_reports {

namespace {

thread_local Queue* currentQueue = nullptr;

void runGuarded(std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        // A callback's failure is the host's business; it never reaches the
        // decoder.
    }
}

}  // namespace

Queue::~Queue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Queue::post(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had: deliver now, in order (nothing is
                // queued, since the thread never started).
                ++posted_;
                lock.unlock();
                runGuarded(job);
                lock.lock();
                ++finished_;
                idle_.notify_all();
                return;
            }
        }
        jobs_.push_back(std::move(job));
        ++posted_;
    }
    wake_.notify_all();
}

void Queue::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // A callback that waited for its own queue would never return.
    if (std::this_thread::get_id() == workerId_) return;
    const unsigned long long target = posted_;
    idle_.wait(lock, [&] { return finished_ >= target; });
}

void Queue::discardPending() {
    std::lock_guard lock(mutex_);
    finished_ += jobs_.size();
    jobs_.clear();
    idle_.notify_all();
}

void Queue::run() {
    std::unique_lock lock(mutex_);
    workerId_ = std::this_thread::get_id();
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every job has run
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        runGuarded(job);
        job = nullptr;
        lock.lock();
        ++finished_;
        idle_.notify_all();
    }
}

Scope::Scope(Queue& queue) : previous_(currentQueue) { currentQueue = &queue; }

Scope::~Scope() { currentQueue = previous_; }

namespace {

// At the end of the process the jobs still queued are dropped rather than
// run against callbacks whose owners are gone.
struct SharedQueue {
    Queue queue;
    ~SharedQueue() { queue.discardPending(); }
};

Queue& sharedQueue() {
    static SharedQueue shared;
    return shared.queue;
}

}  // namespace

void post(std::function<void()> job) {
    Queue* queue = currentQueue;
    (queue ? *queue : sharedQueue()).post(std::move(job));
}

void waitUntilIdle() { sharedQueue().waitUntilIdle(); }

}  // namespace zaziziroda::progress_reports
