#pragma once

// Readings of configuration values shared by the models and the tokenizer.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Hub/Config.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

// A vocabulary id: an integer that fits an int. Larger or smaller integers
// name no token (and are read as not being an id).
inline std::optional<int> readTokenId(const hub::Config& value) {
    const std::optional<std::int64_t> id = value.integer();
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*id);
}

// An id that a tokenizer file gives: absent when the value is missing or
// null; otherwise it must be an integer from 0 to the largest int, and
// anything else (a fraction, a negative number, a larger integer, a string)
// is a ConfigurationError naming `owner`, since a token with such an id could
// never be produced or would decode to the wrong text.
inline std::optional<int> requireTokenId(const hub::Config& value, std::string_view owner) {
    if (value.isNull()) return std::nullopt;
    const std::optional<std::int64_t> id = value.integer();
    if (!id || *id < 0 || *id > std::numeric_limits<int>::max()) {
        throw ConfigurationError("Invalid token id for " + std::string(owner) +
                                 ": ids are integers from 0 to " + std::to_string(std::numeric_limits<int>::max()));
    }
    return static_cast<int>(*id);
}

}  // namespace tokenizers
