#pragma once

// The main thread of a desktop test: services post their callbacks here and
// the test runs them while it waits for an outcome.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "ChildProcess.h"
#include "platform/desktop/linux/MainThreadPost.h"

namespace velmorand_test {

class PostedJobs {
public:
    platform::desktop::MainThreadPost poster() {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        };
    }
    void runPending() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    // Runs jobs until the condition holds; false on time-out.
    template <typename Condition>
    bool runUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitUntil(
            [&] {
                runPending();
                return condition();
            },
            timeout);
    }
    // Runs jobs for a while (to see that nothing more arrives).
    void runFor(std::chrono::milliseconds duration) {
        runUntil([] { return false; }, duration);
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace velmorand_test
