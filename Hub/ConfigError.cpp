/*
 * Builds ConfigError values whose message is composed from the arguments, keeping the arguments
 * themselves for inspection.
 */
#include "Hub/ConfigError.h"

namespace hub {

ConfigError ConfigError::typeMismatch(Config expected, Config actual) {
    // The message uses description(), e.g. Type mismatch: expected 42, got "x".
    ConfigError error(Case::typeMismatch, "Type mismatch: expected " + expected.description() +
                                              ", got " + actual.description());
    error.expected_ = std::move(expected);
    error.actual_ = std::move(actual);
    return error;
}

ConfigError ConfigError::typeConversionFailed(std::string value, std::string targetType) {
    ConfigError error(Case::typeConversionFailed,
                      "Cannot convert " + value + " to " + targetType);
    error.value_ = std::move(value);
    error.targetType_ = std::move(targetType);
    return error;
}

}  // namespace hub
