#pragma once

// Readings of configuration values shared by the models and the tokenizer.

#include <cstddef>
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

// The most entries a vocabulary, a list of merges or a list of added tokens
// may have. The largest published vocabularies have about 260,000 entries;
// each entry costs a few hundred bytes and some work to build, so a file with
// tens of millions of them would take gigabytes and most of a minute before
// it could fail or work.
inline constexpr std::size_t kMaxTableEntries = 1'000'000;

// Throws ConfigurationError naming `what` ("The vocabulary") when `count` is
// above kMaxTableEntries. Called with the size of the parsed array or object,
// before anything is built from it.
inline void requireAtMostTableEntries(std::size_t count, std::string_view what) {
    if (count <= kMaxTableEntries) return;
    throw ConfigurationError(std::string(what) + " has " + std::to_string(count) + " entries; at most " +
                             std::to_string(kMaxTableEntries) + " are accepted");
}

}  // namespace tokenizers
