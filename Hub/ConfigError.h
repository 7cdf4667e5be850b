#pragma once

// The error kind of configuration conversions. Reading a Config never
// raises it (readings give nothing or a default instead); it exists for
// code that must insist on a kind, e.g. a tokenizer setting that cannot be
// defaulted.

#include <stdexcept>
#include <string>

#include "Hub/Config.h"

namespace hub {

class ConfigError : public std::runtime_error {
public:
    enum class Case { typeMismatch, typeConversionFailed };

    // A value of one case where another was expected.
    static ConfigError typeMismatch(Config expected, Config actual);
    // A value (described) that could not be converted to `targetType`.
    static ConfigError typeConversionFailed(std::string value, std::string targetType);

    Case kind() const noexcept { return case_; }
    const Config& expected() const noexcept { return expected_; }
    const Config& actual() const noexcept { return actual_; }
    const std::string& value() const noexcept { return value_; }
    const std::string& targetType() const noexcept { return targetType_; }

private:
    ConfigError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}

    Case case_;
    Config expected_;
    Config actual_;
    std::string value_;
    std::string targetType_;
};

}  // namespace hub
