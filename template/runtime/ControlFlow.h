#pragma once

// Loop control: a break or continue statement throws one of these, and the
// nearest enclosing for loop catches it. Executed outside every loop it ends
// the render. It is deliberately not a JinjaError.

#include <exception>

namespace jinja {

class ControlFlow : public std::exception {
public:
    enum class Kind { break_, continue_ };

    explicit ControlFlow(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override {
        return kind_ == Kind::break_ ? "break outside of a loop" : "continue outside of a loop";
    }
    friend bool operator==(const ControlFlow& a, const ControlFlow& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace jinja
