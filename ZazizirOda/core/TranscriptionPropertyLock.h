#pragma once

// One value together with its own lock; every read and write takes the lock.
// Each property of a TranscriptionResult lives in one, so results can be
// filled by one thread and read by another. Copying a wrapper copies the
// value and shares the lock with the copy. Its JSON form is exactly the JSON
// form of its value.

#include <memory>
#include <utility>

#include "ZazizirOda/core/UnfairLock.h"

namespace zaziziroda {

template <typename Value>
class TranscriptionPropertyLock {
public:
    explicit TranscriptionPropertyLock(Value wrappedValue)
        : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

    TranscriptionPropertyLock(const TranscriptionPropertyLock& other)
        : lock_(other.lock_), value_(other.wrappedValue()) {}
    TranscriptionPropertyLock& operator=(const TranscriptionPropertyLock& other) {
        if (this != &other) {
            Value copy = other.wrappedValue();
            lock_ = other.lock_;
            setWrappedValue(std::move(copy));
        }
        return *this;
    }

    // A copy of the value taken under the lock.
    Value wrappedValue() const {
        return lock_->withLock([&] { return value_; });
    }

    // Replaces the value under the lock.
    void setWrappedValue(Value value) {
        lock_->withLock([&] { value_ = std::move(value); });
    }

    // Copies the value out under the lock, lets `body` change the copy with
    // no lock held, then writes it back under the lock. Two threads modifying
    // the same wrapper at once can lose one update; such callers serialise
    // themselves.
    template <typename Body>
    void modify(Body&& body) {
        Value copy = wrappedValue();
        std::forward<Body>(body)(copy);
        setWrappedValue(std::move(copy));
    }

    // Runs `body` with the value under the lock (for encoding without a copy).
    template <typename Body>
    decltype(auto) withLockedValue(Body&& body) const {
        return lock_->withLock([&]() -> decltype(auto) { return std::forward<Body>(body)(value_); });
    }

    const std::shared_ptr<UnfairLock>& lock() const noexcept { return lock_; }

private:
    std::shared_ptr<UnfairLock> lock_;
    Value value_;
};

}  // namespace zaziziroda
