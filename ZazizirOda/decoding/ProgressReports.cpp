#include "ZazizirOda/decoding/ProgressReports.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zaziziroda::progress_reports {

namespace {

class Worker {
public:
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
                workerId_ = thread_.get_id();
            }
            jobs_.push_back(std::move(job));
            ++posted_;
        }
        wake_.notify_all();
    }

    void waitUntilIdle() {
        // A callback that waited for its own queue would never return.
        if (std::this_thread::get_id() == workerId_) return;
        std::unique_lock lock(mutex_);
        const unsigned long long target = posted_;
        idle_.wait(lock, [&] { return finished_ >= target || stopping_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A callback's failure is the host's business; it never
                // reaches the decoder.
            }
            job = nullptr;
            lock.lock();
            ++finished_;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    unsigned long long posted_ = 0, finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> workerId_{};
};

Worker& worker() {
    static Worker instance;
    return instance;
}

}  // namespace

void post(std::function<void()> job) { worker().post(std::move(job)); }

void waitUntilIdle() { worker().waitUntilIdle(); }

}  // namespace zaziziroda::progress_reports
