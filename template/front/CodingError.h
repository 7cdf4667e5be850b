#pragma once

// Failures of the JSON coding of template values, tokens and syntax trees,
// kept apart from JinjaError: the coding layer reports what is wrong with the
// document (a missing key, a value of the wrong kind, ...) and the caller
// decides what the template sees.

#include <stdexcept>
#include <string>

namespace jinja {

class CodingError : public std::runtime_error {
public:
    enum class Kind { invalidValue, typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    CodingError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace jinja
