/*
 * Applies ranked byte-pair merges to one word. The constructor interns every merge's left, right
 * and joined text as dense symbol ids and keys each (left, right) pair to its rank and joined
 * symbol. merge keeps the word's scalars in an index-linked list and merges through a rank-ordered
 * queue whose stale entries are skipped on pop. rescanMerge rescans all pieces each round instead.
 */
#include "Tokenizers/BytePairMerger.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <queue>

#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

struct Piece {
    std::uint32_t begin;
    std::uint32_t end;
    // Symbol id of the piece's text: -1 when no merge names it, -2 once it has been absorbed into
    // its left neighbour.
    std::int32_t symbol;
    // prev and next link the live pieces by index, with -1 at either end.
    std::int32_t prev;
    std::int32_t next;
};

}  // namespace

BytePairMerger::BytePairMerger(const Merges& merges) {
    pairs_.reserve(merges.size());
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
        std::string left = merges[rank].first;
        std::string right = merges[rank].second;
        std::string joined = left + right;
        const std::int32_t l = intern(std::move(left));
        const std::int32_t r = intern(std::move(right));
        const std::int32_t m = intern(std::move(joined));
        // When a pair appears twice, the later rank and joined symbol replace the earlier ones.
        pairs_[key(l, r)] = MergeResult{static_cast<std::uint32_t>(rank), m};
    }
}

std::int32_t BytePairMerger::intern(std::string text) {
    const auto found = symbols_.find(text);
    if (found != symbols_.end()) return found->second;
    // Ids are dense from 0 in first-seen order; a text shared by several merges gets one id.
    const auto symbol = static_cast<std::int32_t>(symbols_.size());
    symbols_.emplace(std::move(text), symbol);
    return symbol;
}

std::int32_t BytePairMerger::symbolOf(std::string_view piece) const {
    const auto found = symbols_.find(piece);
    return found == symbols_.end() ? -1 : found->second;
}

const BytePairMerger::MergeResult* BytePairMerger::find(std::int32_t left, std::int32_t right) const {
    // Negative ids (unknown text or a removed piece) never form a pair, so such pieces never
    // merge.
    if (left < 0 || right < 0) return nullptr;
    const auto found = pairs_.find(key(left, right));
    return found == pairs_.end() ? nullptr : &found->second;
}

std::vector<std::string> BytePairMerger::merge(std::string_view word) const {
    const std::vector<std::size_t> bounds = unicode::scalarBoundaries(word);
    const std::size_t count = bounds.size() - 1;
    // Fewer than two scalars leave nothing to merge, and the word is returned whole.
    if (count < 2) return {std::string(word)};

    std::vector<Piece> pieces(count);
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = Piece{static_cast<std::uint32_t>(bounds[i]), static_cast<std::uint32_t>(bounds[i + 1]),
                          symbolOf(word.substr(bounds[i], bounds[i + 1] - bounds[i])),
                          static_cast<std::int32_t>(i) - 1,
                          i + 1 < count ? static_cast<std::int32_t>(i + 1) : -1};
    }

    // Candidates ordered by rank, then by position in the word: popping all
    // candidates of the lowest rank in position order merges every
    // non-overlapping occurrence left to right, as one rescanning round does.
    struct Candidate {
        std::uint32_t rank;
        std::uint32_t begin;
        std::int32_t left;
        bool operator>(const Candidate& other) const noexcept {
            return rank != other.rank ? rank > other.rank : begin > other.begin;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    const auto offer = [&](std::int32_t left) {
        if (left < 0) return;
        const Piece& l = pieces[static_cast<std::size_t>(left)];
        if (l.next < 0) return;
        if (const MergeResult* m = find(l.symbol, pieces[static_cast<std::size_t>(l.next)].symbol)) {
            queue.push(Candidate{m->rank, l.begin, left});
        }
    };
    // A candidate is current when its left piece still starts a pair of
    // that rank (merging changes the symbols and links it was made from).
    const auto current = [&](const Candidate& c) -> const MergeResult* {
        const Piece& l = pieces[static_cast<std::size_t>(c.left)];
        if (l.symbol == -2 || l.next < 0) return nullptr;
        const MergeResult* m = find(l.symbol, pieces[static_cast<std::size_t>(l.next)].symbol);
        // The rank check rejects a candidate whose pair has changed since it was queued.
        return m != nullptr && m->rank == c.rank ? m : nullptr;
    };
    for (std::size_t i = 0; i + 1 < count; ++i) offer(static_cast<std::int32_t>(i));

    std::vector<std::int32_t> merged;
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        // Stale entries stay in the queue when pieces change and are dropped here.
        if (current(top) == nullptr) continue;
        const std::uint32_t rank = top.rank;
        merged.clear();
        std::optional<Candidate> next = top;
        while (next) {
            if (const MergeResult* m = current(*next)) {
                Piece& l = pieces[static_cast<std::size_t>(next->left)];
                Piece& r = pieces[static_cast<std::size_t>(l.next)];
                // The right piece is unlinked and marked but stays in the vector, so the indices
                // held by queued candidates remain valid.
                l.end = r.end;
                l.symbol = m->merged;
                l.next = r.next;
                if (r.next >= 0) pieces[static_cast<std::size_t>(r.next)].prev = next->left;
                r.symbol = -2;  // gone
                merged.push_back(next->left);
            }
            next.reset();
            // Drains the same-rank candidates in position order. With merge (a, a) on "aaa", the
            // candidates at 0 and 1 are queued; the first merges into "aa", the second is then
            // stale, giving "aa", "a".
            if (!queue.empty() && queue.top().rank == rank) {
                next = queue.top();
                queue.pop();
            }
        }
        // New neighbours are offered only after the round, so that a pair of
        // lower rank made by this round waits for the next one.
        for (const std::int32_t left : merged) {
            // Offers the pairs ending and starting at each surviving merged piece; pieces absorbed
            // later in the same round are skipped.
            if (pieces[static_cast<std::size_t>(left)].symbol == -2) continue;
            offer(pieces[static_cast<std::size_t>(left)].prev);
            offer(left);
        }
    }

    std::vector<std::string> out;
    // Only right pieces are ever marked removed, so piece 0 always heads the list.
    for (std::int32_t i = 0; i >= 0; i = pieces[static_cast<std::size_t>(i)].next) {
        const Piece& p = pieces[static_cast<std::size_t>(i)];
        out.emplace_back(word.substr(p.begin, p.end - p.begin));
    }
    return out;
}

std::vector<std::string> BytePairMerger::rescanMerge(std::string_view word) const {
    const std::vector<std::size_t> bounds = unicode::scalarBoundaries(word);
    if (bounds.size() - 1 < 2) return {std::string(word)};
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) pieces.emplace_back(word.substr(bounds[i], bounds[i + 1] - bounds[i]));
    for (;;) {
        // Looks each piece's symbol up by text on every pass; unmatched pairs keep best at its
        // maximum.
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::int32_t bestLeft = -1;
        std::int32_t bestRight = -1;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (const MergeResult* m = find(symbolOf(pieces[i - 1]), symbolOf(pieces[i])); m && m->rank < best) {
                best = m->rank;
                bestLeft = symbolOf(pieces[i - 1]);
                bestRight = symbolOf(pieces[i]);
            }
        }
        if (bestLeft < 0) break;
        std::vector<std::string> rebuilt;
        // Merges every non-overlapping occurrence of the lowest-ranked pair, left to right. Rounds
        // stop when no pair is known or one piece is left.
        for (std::size_t i = 0; i < pieces.size();) {
            if (i + 1 < pieces.size() && symbolOf(pieces[i]) == bestLeft && symbolOf(pieces[i + 1]) == bestRight) {
                rebuilt.push_back(pieces[i] + pieces[i + 1]);
                i += 2;
            } else {
                rebuilt.push_back(pieces[i]);
                i += 1;
            }
        }
        pieces = std::move(rebuilt);
        if (pieces.size() == 1) break;
    }
    return pieces;
}

}  // namespace tokenizers
