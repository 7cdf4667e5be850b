#pragma once

// Cancellation of the work running on the current thread. A transcription
// runs on its caller's thread; the caller installs its stop token with a
// TaskCancellation::Scope, and every stage checks it once per run, before it
// invokes a model, so a cancelled transcription stops at the next stage
// instead of finishing. Without a scope nothing is ever cancelled.

#include <exception>
#include <stop_token>

namespace zaziziroda {

// The failure of work that stopped because its caller cancelled it.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

class TaskCancellation {
public:
    // Installs `token` as the current thread's stop token until destroyed; the
    // previous token is restored afterwards, so scopes nest.
    class Scope {
    public:
        explicit Scope(std::stop_token token) : previous_(current()) { current() = std::move(token); }
        ~Scope() { current() = std::move(previous_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::stop_token previous_;
    };

    // The current thread's stop token (one that never stops without a scope).
    static std::stop_token token() { return current(); }
    static bool isCancelled() { return current().stop_requested(); }
    // Throws CancellationError when the current work was cancelled.
    static void checkCancellation() {
        if (isCancelled()) throw CancellationError();
    }

private:
    static std::stop_token& current() {
        thread_local std::stop_token token;
        return token;
    }
};

}  // namespace zaziziroda
