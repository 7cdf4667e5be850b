/*
 * Runs submitted jobs one at a time, in submission order, on a single worker thread started at
 * construction, handed out as an Executor by makeSerialQueue. async appends under the mutex and
 * wakes the worker, which pops the front job and runs it outside the lock. Destruction sets the
 * stop flag and joins only after every queued job has run.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/core/AppServices.h"

namespace app {
namespace {

class SerialQueue final : public Executor {
public:
    SerialQueue() : thread_([this] { run(); }) {}
    ~SerialQueue() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void async(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping, and every job done
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // The job runs with the lock released, so it may call async on this same queue without
            // deadlocking.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Declared last because members are built in declaration order: the worker must not start
    // before the mutex, condition, queue and flag exist.
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Executor> makeSerialQueue() { return std::make_shared<SerialQueue>(); }

}  // namespace app
