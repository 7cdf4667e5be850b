#pragma once

// id -> token text, for decoding. Ids of real vocabularies are dense, so
// they index a table; a configuration with scattered or negative ids falls
// back to a map, so no id can make the table huge. Immutable after
// construction: readers on any number of threads.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tokenizers {

class TokenIdTable {
public:
    TokenIdTable() = default;

    // From (id, token) pairs; of several tokens with one id, the one that
    // `prefer(candidate, current)` picks stays (by default the first).
    template <typename Pairs, typename Prefer>
    TokenIdTable(const Pairs& pairs, Prefer&& prefer) {
        int maxId = -1;
        bool negative = false;
        for (const auto& [token, id] : pairs) {
            negative = negative || id < 0;
            if (id > maxId) maxId = id;
        }
        dense_ = !negative && static_cast<std::size_t>(maxId) < 2 * pairs.size() + 65536;
        if (dense_) table_.assign(static_cast<std::size_t>(maxId + 1), std::nullopt);
        for (const auto& [token, id] : pairs) {
            std::optional<std::string>& slot = dense_ ? table_[static_cast<std::size_t>(id)] : sparse_[id];
            if (!slot || prefer(token, *slot)) slot = token;
        }
    }

    const std::string* find(int id) const {
        if (dense_) {
            if (id < 0 || static_cast<std::size_t>(id) >= table_.size() || !table_[static_cast<std::size_t>(id)]) {
                return nullptr;
            }
            return &*table_[static_cast<std::size_t>(id)];
        }
        const auto found = sparse_.find(id);
        return found == sparse_.end() || !found->second ? nullptr : &*found->second;
    }

    std::optional<std::string> token(int id) const {
        const std::string* found = find(id);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    }

private:
    bool dense_ = true;
    std::vector<std::optional<std::string>> table_;
    std::unordered_map<int, std::optional<std::string>> sparse_;
};

}  // namespace tokenizers
