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

template <typename Value>
class BasicWordCache {
public:
    explicit BasicWordCache(std::size_t capacity = 1 << 16) : capacity_(capacity) {}

    // Returns the cached value of `word`, or computes, stores and returns
    // it.
    template <typename Compute>
    Value get(std::string_view word, Compute&& compute) const {
        Value value;
        visit(word, compute, [&value](const Value& found) { value = found; });
        return value;
    }

    // Calls `use` with the cached value of `word` (computing and storing it
    // first when absent), without copying it out of the cache.
    template <typename Compute, typename Use>
    void visit(std::string_view word, Compute&& compute, Use&& use) const {
        {
            std::shared_lock lock(mutex_);
            if (const auto found = entries_.find(word); found != entries_.end()) {
                use(found->second);
                return;
            }
        }
        Value value = compute(word);
        use(value);
        std::unique_lock lock(mutex_);
        if (entries_.size() >= capacity_) entries_.clear();
        entries_.emplace(std::string(word), std::move(value));
    }

private:
    std::size_t capacity_;
    mutable std::shared_mutex mutex_;
    mutable StringMap<Value> entries_;
};

using WordCache = BasicWordCache<std::vector<std::string>>;

}  // namespace tokenizers
