#pragma once

// A stream of values that a producer yields from one thread and a consumer
// takes on another, ending normally or with an error. Buffering is unbounded.
// The producer holds the Continuation, the consumer the stream. When the
// stream ends for any reason (the producer finishes, or the consumer cancels
// or drops the stream) the termination handler runs once, on the thread that
// ended it.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/BlockingQueue.h"

namespace zaziziroda {

template <typename Element>
class AsyncThrowingStream {
    struct State {
        platform::BlockingQueue<Element> buffer;
        std::mutex mutex;  // guards the fields below
        bool terminated = false;
        std::exception_ptr error;
        std::function<void()> onTermination;

        // Ends the stream once; runs the handler outside the lock. The error
        // is in place before the buffer closes, so a consumer that finds the
        // buffer closed and empty also finds the error.
        void terminate(std::exception_ptr failure) {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex);
                if (terminated) return;
                terminated = true;
                error = std::move(failure);
                handler = std::move(onTermination);
                onTermination = nullptr;
                buffer.close();
            }
            if (handler) handler();
        }
    };

public:
    // The producer's side. Copies share the stream.
    class Continuation {
    public:
        // Appends a value; ignored once the stream has ended. Answers whether
        // the value was taken.
        bool yield(Element value) const { return state_->buffer.push(std::move(value)); }
        // Ends the stream; the consumer sees the buffered values, then the end
        // (or `error`, when given).
        void finish(std::exception_ptr error = nullptr) const { state_->terminate(std::move(error)); }
        // Runs once when the stream ends for any reason.
        void setOnTermination(std::function<void()> handler) const {
            bool alreadyEnded = false;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->terminated) {
                    alreadyEnded = true;
                } else {
                    state_->onTermination = std::move(handler);
                }
            }
            if (alreadyEnded && handler) handler();
        }

    private:
        friend class AsyncThrowingStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncThrowingStream, Continuation> makeStream() {
        auto state = std::make_shared<State>();
        return {AsyncThrowingStream(state), Continuation(state)};
    }

    AsyncThrowingStream(AsyncThrowingStream&&) noexcept = default;
    AsyncThrowingStream& operator=(AsyncThrowingStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncThrowingStream(const AsyncThrowingStream&) = delete;
    AsyncThrowingStream& operator=(const AsyncThrowingStream&) = delete;
    ~AsyncThrowingStream() { cancel(); }

    // The next value, waiting for one; nothing at the end. Rethrows the error
    // the producer finished with, once the buffered values are taken.
    std::optional<Element> next() {
        if (std::optional<Element> value = state_->buffer.pop()) return value;
        std::lock_guard lock(state_->mutex);
        if (state_->error) {
            std::exception_ptr error = std::exchange(state_->error, nullptr);
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    // Ends the stream from the consumer's side; later yields are ignored.
    void cancel() {
        if (state_) state_->terminate(nullptr);
    }

private:
    explicit AsyncThrowingStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace zaziziroda
