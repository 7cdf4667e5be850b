#pragma once

// An unbounded first-in first-out queue between threads: producers push,
// consumers pop and wait for a value while the queue is open. Closing it
// refuses later pushes and wakes every waiting consumer; values pushed before
// the close are still handed out, then pop() answers nothing.
//
// Thread safety: every member may be called from any thread at any time.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <typename T>
class BlockingQueue {
public:
    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Appends `value`; answers false (dropping it) once the queue is closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            values_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // The oldest value, waiting for one while the queue is open; nothing
    // once it is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !values_.empty() || closed_; });
        if (values_.empty()) return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    // Closes the queue; answers true for the call that closed it.
    bool close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            closed_ = true;
        }
        ready_.notify_all();
        return true;
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> values_;
    bool closed_ = false;
};

}  // namespace platform
