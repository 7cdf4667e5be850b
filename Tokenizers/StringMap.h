#pragma once

// Hash maps keyed by UTF-8 text that can be searched with a string_view,
// without building a std::string for every lookup. Keys compare by their
// exact bytes (for valid UTF-8, the same as comparing code units).

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tokenizers {

struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <typename Value>
using StringMap = std::unordered_map<std::string, Value, TransparentStringHash, std::equal_to<>>;

}  // namespace tokenizers
