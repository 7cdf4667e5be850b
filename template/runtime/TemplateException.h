#pragma once

// The error a template raises on purpose through the raise_exception global.

#include <exception>
#include <optional>
#include <string>

namespace jinja {

class TemplateException : public std::exception {
public:
    explicit TemplateException(std::optional<std::string> message)
        : message_(std::move(message)),
          description_(message_ ? *message_ : std::string("Template raised an exception")) {}

    const std::optional<std::string>& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::optional<std::string> message_;
    std::string description_;
};

}  // namespace jinja
