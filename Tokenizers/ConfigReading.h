#pragma once

// Readings of configuration values shared by the models and the tokenizer.

#include <cstdint>
#include <limits>
#include <optional>

#include "Hub/Config.h"

namespace tokenizers {

// A vocabulary id: an integer that fits an int. Larger or smaller integers
// name no token (and are read as not being an id).
inline std::optional<int> readTokenId(const hub::Config& value) {
    const std::optional<std::int64_t> id = value.integer();
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*id);
}

}  // namespace tokenizers
