#pragma once

// A stream of values that a producer yields from one thread and a consumer
// takes on another, ending normally or with an error. Buffering is unbounded.
// The producer holds the Continuation, the consumer the stream. When the
// stream ends for any reason (the producer finishes, or the consumer cancels
// or drops the stream) the termination handler runs once, on the thread that
// ended it.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zaziziroda {

template <typename Element>
class AsyncThrowingStream {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Element> buffer;
        bool terminated = false;
        std::exception_ptr error;
        std::function<void()> onTermination;

        // Ends the stream once; runs the handler outside the lock.
        void terminate(std::exception_ptr failure) {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex);
                if (terminated) return;
                terminated = true;
                error = std::move(failure);
                handler = std::move(onTermination);
                onTermination = nullptr;
            }
            changed.notify_all();
            if (handler) handler();
        }
    };

public:
    // The producer's side. Copies share the stream.
    class Continuation {
    public:
        // Appends a value; ignored once the stream has ended. Answers whether
        // the value was taken.
        bool yield(Element value) const {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->terminated) return false;
                state_->buffer.push_back(std::move(value));
            }
            state_->changed.notify_one();
            return true;
        }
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
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->buffer.empty() || state_->terminated; });
        if (!state_->buffer.empty()) {
            Element value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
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
