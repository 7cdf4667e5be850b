#pragma once

// The merge loop of byte-pair encoding: a word, split into its scalars (code
// points, the units vocabularies are built from), is merged again and again at
// the adjacent pair with the lowest merge rank; in one round every
// non-overlapping occurrence of that pair is merged, left to right.
//
// Pieces and merge pairs compare by their exact text: a merge result is a
// vocabulary key spelled exactly as the merge makes it, and a canonically
// equivalent spelling is another piece (its merged form would have no id).
//
// The merger works with a priority queue of candidate pairs, so a word of n
// characters costs O(n log n) rather than the O(n^2) of rescanning the word
// every round; rescanMerge() is that rescanning form, kept as the reference
// the fast form must equal.
//
// Immutable after construction: any number of threads may merge at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Tokenizers/StringMap.h"

namespace tokenizers {

class BytePairMerger {
public:
    using Merges = std::vector<std::pair<std::string, std::string>>;

    // merges[i] is the pair of rank i; a pair listed twice keeps its later rank.
    explicit BytePairMerger(const Merges& merges);

    // The pieces of `word`, in order; a word of fewer than two characters is
    // returned whole.
    std::vector<std::string> merge(std::string_view word) const;

    // The same result, computed by rescanning the whole word every round.
    std::vector<std::string> rescanMerge(std::string_view word) const;

    std::size_t rankCount() const noexcept { return pairs_.size(); }

private:
    struct MergeResult {
        std::uint32_t rank;
        std::int32_t merged;  // symbol of the merged piece
    };

    // The symbol of a piece's text, or -1 when no merge mentions it.
    std::int32_t symbolOf(std::string_view piece) const;
    std::int32_t intern(std::string text);
    const MergeResult* find(std::int32_t left, std::int32_t right) const;
    static std::uint64_t key(std::int32_t left, std::int32_t right) noexcept {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) |
               static_cast<std::uint32_t>(right);
    }

    StringMap<std::int32_t> symbols_;
    std::unordered_map<std::uint64_t, MergeResult> pairs_;
};

}  // namespace tokenizers
