#pragma once

// The one error type of the template engine. Its kind says which stage failed
// (lexing, parsing, rendering); its message says what went wrong. what() is the
// description: the kind's prefix followed directly by the message.

#include <exception>
#include <string>
#include <string_view>

namespace jinja {

class JinjaError : public std::exception {
public:
    enum class Kind { lexer, parser, runtime, syntax };

    JinjaError(Kind kind, std::string message);

    static JinjaError lexer(std::string message) { return {Kind::lexer, std::move(message)}; }
    static JinjaError parser(std::string message) { return {Kind::parser, std::move(message)}; }
    static JinjaError runtime(std::string message) { return {Kind::runtime, std::move(message)}; }
    static JinjaError syntax(std::string message) { return {Kind::syntax, std::move(message)}; }

    Kind kind() const noexcept { return kind_; }
    // The message without the prefix.
    const std::string& message() const noexcept { return message_; }
    // The prefix of the kind followed by the message, e.g. "Runtime error: Division by zero".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    static std::string_view prefix(Kind kind) noexcept;

private:
    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace jinja
