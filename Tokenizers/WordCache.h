#pragma once

// A bounded, thread-safe cache from a word to its tokens, for models whose
// result depends on the word alone. It is emptied when full, which keeps its
// memory bounded without the bookkeeping of a least-recently-used order.

#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Tokenizers/StringMap.h"

namespace tokenizers {

class WordCache {
public:
    explicit WordCache(std::size_t capacity = 1 << 16) : capacity_(capacity) {}

    // Returns the cached tokens of `word`, or computes, stores and returns
    // them.
    template <typename Compute>
    std::vector<std::string> get(std::string_view word, Compute&& compute) const {
        {
            std::shared_lock lock(mutex_);
            if (const auto found = entries_.find(word); found != entries_.end()) return found->second;
        }
        std::vector<std::string> tokens = compute(word);
        std::unique_lock lock(mutex_);
        if (entries_.size() >= capacity_) entries_.clear();
        entries_.emplace(std::string(word), tokens);
        return tokens;
    }

private:
    std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    mutable StringMap<std::vector<std::string>> entries_;
};

}  // namespace tokenizers
