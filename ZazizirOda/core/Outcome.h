#pragma once

// The outcome of one piece of work that may fail independently of its
// siblings (one file of several, one chunk of several): a value or the
// exception that ended it. A plain value: const members may run on several
// threads at once.

#include <exception>
#include <utility>
#include <variant>

namespace zaziziroda {

template <typename Value>
class Outcome {
public:
    Outcome(Value value) : state_(std::move(value)) {}
    Outcome(std::exception_ptr error) : state_(std::move(error)) {}

    bool hasValue() const noexcept { return std::holds_alternative<Value>(state_); }
    explicit operator bool() const noexcept { return hasValue(); }

    // The value; rethrows the error when there is none.
    const Value& value() const& {
        if (!hasValue()) std::rethrow_exception(std::get<std::exception_ptr>(state_));
        return std::get<Value>(state_);
    }
    Value&& value() && {
        if (!hasValue()) std::rethrow_exception(std::get<std::exception_ptr>(state_));
        return std::get<Value>(std::move(state_));
    }

    // The error, or nullptr for a success.
    std::exception_ptr error() const noexcept {
        return hasValue() ? nullptr : std::get<std::exception_ptr>(state_);
    }

private:
    std::variant<Value, std::exception_ptr> state_;
};

}  // namespace zaziziroda
