#pragma once

// A bounded, thread-safe cache from a word to its tokens, for models whose
// result depends on the word alone. It is emptied when full, which keeps its
// memory bounded without the bookkeeping of a least-recently-used order.

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The same for a word's ids, laid out flat: an open-addressed table of slots
// that point into one array of word bytes and one of ids, so that a lookup
// touches a few cache lines instead of a chain of separately allocated keys.
// The table is made on the first store, so an unused cache costs nothing.
class WordIdCache {
public:
    explicit WordIdCache(std::size_t capacity = 1 << 16) : capacity_(capacity) {
        while (slotCount_ < 2 * capacity) slotCount_ *= 2;
    }

    // Appends the ids of `word` to `out`, computing and storing them first
    // when absent.
    template <typename Compute>
    void append(std::string_view word, std::vector<int>& out, Compute&& compute) const {
        const std::uint64_t hash = std::hash<std::string_view>{}(word) | 1;
        {
            std::shared_lock lock(mutex_);
            if (const Slot* slot = find(word, hash)) {
                const int* ids = ids_.data() + slot->ids;
                out.insert(out.end(), ids, ids + slot->idCount);
                return;
            }
        }
        const std::size_t first = out.size();
        compute(word, out);
        std::unique_lock lock(mutex_);
        if (find(word, hash) != nullptr) return;
        const std::size_t idCount = out.size() - first;
        if (slots_.empty()) slots_.assign(slotCount_, Slot{});
        // Bounded in entries and in bytes; offsets stay within 32 bits.
        if (used_ >= capacity_ || words_.size() + word.size() > kMaxBytes || ids_.size() + idCount > kMaxBytes) {
            std::fill(slots_.begin(), slots_.end(), Slot{});
            words_.clear();
            ids_.clear();
            used_ = 0;
            if (word.size() > kMaxBytes || idCount > kMaxBytes) return;
        }
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at].hash != 0) at = (at + 1) & mask;
        slots_[at] = Slot{hash, static_cast<std::uint32_t>(words_.size()), static_cast<std::uint32_t>(word.size()),
                          static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(idCount)};
        words_.append(word);
        ids_.insert(ids_.end(), out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        ++used_;
    }

private:
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 26;

    struct Slot {
        std::uint64_t hash = 0;  // 0: empty (stored hashes are odd)
        std::uint32_t word = 0;
        std::uint32_t wordLength = 0;
        std::uint32_t ids = 0;
        std::uint32_t idCount = 0;
    };

    const Slot* find(std::string_view word, std::uint64_t hash) const {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.hash == 0) return nullptr;
            if (slot.hash == hash && slot.wordLength == word.size() &&
                std::memcmp(words_.data() + slot.word, word.data(), word.size()) == 0) {
                return &slot;
            }
        }
    }

    std::size_t capacity_;
    std::size_t slotCount_ = 16;
    mutable std::shared_mutex mutex_;
    mutable std::vector<Slot> slots_;
    mutable std::string words_;
    mutable std::vector<int> ids_;
    mutable std::size_t used_ = 0;
};

}  // namespace tokenizers
