#pragma once

// A lock object shared by reference: every holder of the same shared_ptr
// shares one lock. It guards copies of small values in and out of a
// TranscriptionPropertyLock; it is not re-entrant, so a body run under
// withLock must not take the same lock again. Waiters are served in no
// particular order.

#include <mutex>
#include <utility>

namespace zaziziroda {

class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs `body` under the lock and returns its result. When the body throws,
    // the lock is released first and the exception passes on unchanged.
    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<Body>(body)();
    }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

}  // namespace zaziziroda
