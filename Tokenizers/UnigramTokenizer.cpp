/*
 * Implements Unigram segmentation in two forms that pick the same path: lattice() fills a
 * TokenLattice whose viterbi() walks index-linked node lists, and bestPath() scores the same
 * candidates directly in per-thread buffers for tokenize() and appendIds(), which go through
 * separate word caches. Both look up pieces in a Trie that initialize() fills with insert() and
 * then freezes; stepping reads only the frozen arrays. Ties keep the earlier candidate, since only
 * a strictly greater total replaces one, and candidateTotal decides whether a sum is rounded to
 * float before that comparison.
 */
#include "Tokenizers/UnigramTokenizer.h"

#include <algorithm>

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

// The total a candidate path offers at its end, to be compared with the float
// total of the best path there: a piece's exactly (the sum of two floats is
// exact in double), an unknown node's rounded to float first.
double candidateTotal(float startTotal, float score, bool unknown) noexcept {
    // Rounding first means two unknown sums that differ below float precision compare equal, so
    // the earlier candidate is kept.
    if (unknown) return static_cast<double>(startTotal + score);
    return static_cast<double>(startTotal) + static_cast<double>(score);
}

}  // namespace

// --- Trie ------------------------------------------------------------------------

void Trie::insert(const std::vector<std::string_view>& characters, std::int32_t value) {
    // The walk goes byte by byte, so splitting the same bytes into characters differently yields
    // the same path.
    std::int32_t node = root();
    for (const std::string_view character : characters) {
        for (const char c : character) {
            const auto byte = static_cast<unsigned char>(c);
            auto& children = building_[static_cast<std::size_t>(node)];
            // lower_bound finds either the existing child or the insertion point that keeps the
            // children sorted by byte.
            const auto at = std::lower_bound(children.begin(), children.end(), byte,
                                             [](const auto& child, unsigned char b) { return child.first < b; });
            if (at != children.end() && at->first == byte) {
                node = at->second;
                continue;
            }
            // The child is linked in before building_ grows, since emplace_back may reallocate and
            // leave `children` dangling; building_ and values_ grow together so both index by
            // node.
            const auto child = static_cast<std::int32_t>(building_.size());
            children.insert(at, {byte, child});
            building_.emplace_back();
            values_.push_back(none);
            node = child;
        }
    }
    // With no bytes to walk, the root itself takes the value.
    if (values_[static_cast<std::size_t>(node)] == none) values_[static_cast<std::size_t>(node)] = value;
}

void Trie::freeze() {
    // firstChild_ is a prefix sum of child counts: counts 2, 0, 3 give 0, 2, 2, 5, so node 2's
    // children are entries 2 up to 5.
    firstChild_.assign(building_.size() + 1, 0);
    for (std::size_t n = 0; n < building_.size(); ++n) {
        firstChild_[n + 1] = firstChild_[n] + static_cast<std::uint32_t>(building_[n].size());
    }
    childBytes_.reserve(firstChild_.back());
    childNodes_.reserve(firstChild_.back());
    // Appending in node order, and in each node's child order, matches the ranges just computed.
    for (const auto& children : building_) {
        for (const auto& [byte, child] : children) {
            childBytes_.push_back(byte);
            childNodes_.push_back(child);
        }
    }
    // The root gets a 256-entry table of its own, with none for bytes it has no child for, so
    // stepByte from the root is one lookup.
    std::fill(std::begin(rootChildren_), std::end(rootChildren_), none);
    for (const auto& [byte, child] : building_[0]) rootChildren_[byte] = child;
    denseStart_.assign(building_.size(), none);
    // Starts at 1 because the root has its own table; only nodes with more than 8 children get a
    // dense table of 256 entries in place of the linear scan.
    for (std::size_t n = 1; n < building_.size(); ++n) {
        if (building_[n].size() <= 8) continue;
        denseStart_[n] = static_cast<std::int32_t>(denseChildren_.size());
        denseChildren_.resize(denseChildren_.size() + 256, none);
        for (const auto& [byte, child] : building_[n]) {
            denseChildren_[static_cast<std::size_t>(denseStart_[n]) + byte] = child;
        }
    }
    // values_ is kept, because value() still reads it after freezing.
    building_.clear();
    building_.shrink_to_fit();
}

std::int32_t Trie::stepChild(std::int32_t node, unsigned char byte) const noexcept {
    // A dense table answers by direct index; other nodes scan their child range, giving none when
    // the byte is absent.
    const std::int32_t dense = denseStart_[static_cast<std::size_t>(node)];
    if (dense != none) return denseChildren_[static_cast<std::size_t>(dense) + byte];
    const std::uint32_t first = firstChild_[static_cast<std::size_t>(node)];
    const std::uint32_t last = firstChild_[static_cast<std::size_t>(node) + 1];
    const unsigned char* bytes = childBytes_.data();
    for (std::uint32_t i = first; i < last; ++i) {
        if (bytes[i] == byte) return childNodes_[i];
    }
    return none;
}

// Stops with none at the first byte that has no child, so a partial match of a multi-byte
// character never yields a node.
std::int32_t Trie::step(std::int32_t node, std::string_view character) const noexcept {
    for (const char c : character) {
        node = stepByte(node, static_cast<unsigned char>(c));
        if (node == none) return none;
    }
    return node;
}

// --- Lattice ---------------------------------------------------------------------

TokenLattice::TokenLattice(std::string_view sentence, std::vector<std::size_t> characterBounds, int bosTokenId,
                           int eosTokenId)
    : sentence_(sentence), bounds_(std::move(characterBounds)) {
    // n is the number of character positions; beginNodes_ and endNodes_ get one list per position
    // 0 through n.
    const std::size_t n = bounds_.size() - 1;
    beginNodes_.resize(n + 1);
    endNodes_.resize(n + 1);
    nodes_.reserve(n * 4 + 2);
    // Node 0 is the start node (bos id at 0) and node 1 the end node (eos id at n), both of length
    // and score 0; the end node is listed as beginning at n and the start node as ending at 0,
    // which is how viterbi() finds them.
    nodes_.push_back(Node{bosTokenId, 0, 0, 0});
    nodes_.push_back(Node{eosTokenId, static_cast<std::uint32_t>(n), 0, 0});
    append(beginNodes_[n], 1, &Node::nextBegin);
    append(endNodes_[0], 0, &Node::nextEnd);
}

// The lists are singly linked through nodes_ by the member pointer `next`, so one node can be on a
// begin list and an end list at once; an empty list (tail -1) takes the node as its head.
void TokenLattice::append(List& list, std::int32_t node, std::int32_t Node::*next) {
    if (list.tail < 0) {
        list.head = node;
    } else {
        nodes_[static_cast<std::size_t>(list.tail)].*next = node;
    }
    list.tail = node;
}

void TokenLattice::insert(std::size_t startOffset, std::size_t length, float score, int tokenId) {
    const auto index = static_cast<std::int32_t>(nodes_.size());
    // startOffset + length indexes endNodes_, so it must not exceed n.
    nodes_.push_back(Node{tokenId, static_cast<std::uint32_t>(startOffset), static_cast<std::uint32_t>(length), score});
    append(beginNodes_[startOffset], index, &Node::nextBegin);
    append(endNodes_[startOffset + length], index, &Node::nextEnd);
}

void TokenLattice::insertUnknown(std::size_t startOffset, float score, int tokenId) {
    insert(startOffset, 1, score, tokenId);
    // Set after insert() so that candidateTotal rounds this node's sums before they are compared.
    nodes_.back().unknown = true;
}

std::vector<TokenLattice::Node> TokenLattice::viterbi() {
    const std::size_t n = bounds_.size() - 1;
    // The last node of the best path ending at each position (-1: none yet)
    // and that path's total.
    std::vector<std::int32_t> bestNode(n + 1, -1);
    std::vector<float> bestTotal(n + 1, 0);
    // The start node, the one node the constructor lists as ending at 0.
    bestNode[0] = endNodes_[0].head;  // the start node
    for (std::size_t p = 0; p < n; ++p) {
        // No node begins here, so no path can cross this position.
        if (beginNodes_[p].head < 0) return {};
        const std::int32_t left = bestNode[p];
        // Positions go left to right, so bestNode[p] is final before the nodes beginning at p
        // extend it; nodes are taken in insertion order.
        for (std::int32_t r = beginNodes_[p].head; r >= 0; r = nodes_[static_cast<std::size_t>(r)].nextBegin) {
            Node& right = nodes_[static_cast<std::size_t>(r)];
            right.prev = left;
            if (left < 0) continue;  // no path reaches this node
            const double total = candidateTotal(bestTotal[p], right.score, right.unknown);
            right.backtraceScore = static_cast<float>(total);
            const std::size_t end = p + right.length;
            if (bestNode[end] < 0 || total > static_cast<double>(bestTotal[end])) {
                bestNode[end] = r;
                bestTotal[end] = static_cast<float>(total);
            }
        }
    }
    // beginNodes_[n].head is node 1, the end node; its prev becomes the last node of the best path
    // to n.
    Node& root = nodes_[static_cast<std::size_t>(beginNodes_[n].head)];
    root.prev = bestNode[n];
    root.backtraceScore = bestTotal[n];
    if (root.prev < 0) return {};
    std::vector<Node> path;
    // Backtracks until the start node, the only node on the path whose prev stays -1 because it is
    // on no begin list, so neither the start node nor the end node is pushed.
    for (std::int32_t i = root.prev; i >= 0 && nodes_[static_cast<std::size_t>(i)].prev >= 0;
         i = nodes_[static_cast<std::size_t>(i)].prev) {
        path.push_back(nodes_[static_cast<std::size_t>(i)]);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::string> TokenLattice::tokens() {
    std::vector<std::string> out;
    // Character offsets go through bounds_ to bytes; e.g. with bounds {0, 2, 3}, a node at 0 of
    // length 2 covers bytes 0 to 3. sentence_ is a view, so the text must outlive the lattice.
    for (const Node& node : viterbi()) {
        const std::size_t begin = bounds_[node.startOffset];
        out.emplace_back(sentence_.substr(begin, bounds_[node.startOffset + node.length] - begin));
    }
    return out;
}

// --- Model -------------------------------------------------------------------------

UnigramTokenizer::UnigramTokenizer(std::vector<SentencePieceToken> vocab, int unknownTokenId,
                                   std::optional<std::string> eosToken)
    : vocab_(std::move(vocab)), unknownTokenId_(unknownTokenId) {
    initialize(std::move(eosToken));
}

void UnigramTokenizer::initialize(std::optional<std::string> eosToken) {
    // Lowest score over all pieces; an empty vocabulary is rejected just below, as id 0 is then
    // out of range.
    for (const SentencePieceToken& piece : vocab_) minScore_ = std::min(minScore_, piece.score);
    // An unknown id outside the vocabulary has no piece to stand for.
    if (unknownTokenId_ < 0 || static_cast<std::size_t>(unknownTokenId_) >= vocab_.size()) {
        throw TokenizerError::malformedVocab();
    }
    // The unknown node scores 10 below the lowest piece, e.g. -20 when the lowest score is -10.
    unknownPiece_ = SentencePieceToken{vocab_[static_cast<std::size_t>(unknownTokenId_)].token, minScore_ - 10};
    tokensToIds_.reserve(vocab_.size());
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
        const std::string& piece = vocab_[id].token;
        // A piece listed twice keeps its first id.
        tokensToIds_.emplace(piece, static_cast<int>(id));
        trie_.insert({std::string_view(piece)}, static_cast<std::int32_t>(id));
    }
    // Must follow the last insert, since steps read only the frozen arrays.
    trie_.freeze();
    scores_.reserve(vocab_.size());
    for (const SentencePieceToken& piece : vocab_) scores_.push_back(piece.score);
    // Exact lookup, unlike convertTokenToId(), which falls back to the unknown id.
    const auto idOf = [this](std::string_view token) -> std::optional<int> {
        const auto found = tokensToIds_.find(token);
        if (found == tokensToIds_.end()) return std::nullopt;
        return found->second;
    };
    // The id of the single-space piece, or none when the vocabulary lacks it; bosToken() returns a
    // space either way.
    bosTokenId_ = idOf(" ");
    eosToken_ = std::move(eosToken);
    eosTokenId_ = eosToken_ ? idOf(*eosToken_) : std::nullopt;
}

namespace {

// The buffers of one Viterbi pass, kept per thread so that a pass allocates
// nothing once they have grown to the longest word seen (up to a bound: a
// thread keeps no buffers of an outsized word).
struct ViterbiBuffers {
    // The best path ending at a position: its total, and its last piece.
    struct BestEnd {
        float total;
        std::int32_t start;  // in scalars; -1 while no path ends here
        std::int32_t tokenId;
    };
    std::vector<std::uint32_t> bounds;  // byte offsets of the scalars, then the size
    std::vector<BestEnd> best;
};

template <typename T>
void releaseIfLarge(std::vector<T>& buffer) {
    // Buffers up to 1 MiB of capacity are kept for reuse; a larger one is freed so one outsized
    // word does not hold memory on the thread.
    if (buffer.capacity() * sizeof(T) <= (std::size_t{1} << 20)) return;
    buffer.clear();
    buffer.shrink_to_fit();
}

}  // namespace

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    // An empty text has no pieces and never reaches the cache.
    if (text.empty()) return {};
    return cache_.get(text, [this](std::string_view word) {
        // thread_local because the model is shared by threads and tokenize() is const; the buffer
        // is reused across words on one thread.
        thread_local std::vector<Step> path;
        bestPath(word, path);
        std::vector<std::string> tokens;
        tokens.reserve(path.size());
        // Each step's byte range cuts the token straight out of the word.
        for (const Step& step : path) tokens.emplace_back(word.substr(step.begin, step.end - step.begin));
        releaseIfLarge(path);
        return tokens;
    });
}

void UnigramTokenizer::appendIds(std::string_view text, std::vector<int>& ids) const {
    if (text.empty()) return;
    idCache_.append(text, ids, [this](std::string_view word, std::vector<int>& out) {
        thread_local std::vector<Step> path;
        bestPath(word, path);
        // Only ids are needed here, so no token strings are built.
        for (const Step& step : path) out.push_back(step.tokenId);
        releaseIfLarge(path);
    });
}

// The lattice's Viterbi pass without the lattice: the same candidates in the
// same order, each compared on the spot with the best path at its end.
void UnigramTokenizer::bestPath(std::string_view text, std::vector<Step>& path) const {
    thread_local ViterbiBuffers buffers;
    auto& bounds = buffers.bounds;
    auto& best = buffers.best;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();

    // Scalar starts are the bytes that do not continue a sequence (and the
    // first byte, whatever it is).
    bounds.clear();
    // Callers never pass an empty text (both return early), and 0 is pushed unconditionally so a
    // text starting with a continuation byte still begins at 0, as in scalarBoundaries().
    bounds.push_back(0);
    for (std::size_t i = 1; i < size; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) bounds.push_back(static_cast<std::uint32_t>(i));
    }
    bounds.push_back(static_cast<std::uint32_t>(size));
    const std::size_t n = bounds.size() - 1;

    // Every slot starts unreached (start -1) except slot 0, the empty path with total 0.
    best.assign(n + 1, {0, -1, 0});
    best[0].start = 0;
    // The first candidate at an unreached end is kept as is; later ones replace it only with a
    // strictly greater total, compared in double before the winner is stored as float.
    const auto offer = [&](std::size_t start, std::size_t end, double total, int tokenId) {
        ViterbiBuffers::BestEnd& slot = best[end];
        if (slot.start >= 0 && !(total > static_cast<double>(slot.total))) return;
        slot = {static_cast<float>(total), static_cast<std::int32_t>(start), tokenId};
    };

    for (std::size_t b = 0; b < n; ++b) {
        // best[b] is final here, as every candidate ending at b starts before b; it is always
        // reached, because the previous position offered at least one one-scalar step.
        const float startTotal = best[b].total;
        bool singleCharacterMatch = false;
        std::int32_t node = trie_.root();
        std::size_t e = b;
        // Walks the trie a byte at a time; e is the index of the scalar that holds byte i. For
        // "ab" (bounds 0, 1, 2) from b = 0, "a" is offered to end 1, then "ab" to end 2.
        for (std::size_t i = bounds[b]; i < size; ++i) {
            node = trie_.stepByte(node, bytes[i]);
            if (node == Trie::none) break;
            // Pieces ending inside a scalar are skipped: for "é" (bounds 0, 2), byte 0 gives 1,
            // not 2, and only byte 1 checks for a piece.
            if (i + 1 != bounds[e + 1]) continue;
            // The piece so far ends on a scalar boundary.
            const std::int32_t piece = trie_.value(node);
            if (piece != Trie::none) {
                offer(b, e + 1, candidateTotal(startTotal, scores_[static_cast<std::size_t>(piece)], false), piece);
                if (e == b) singleCharacterMatch = true;
            }
            ++e;
        }
        // With no piece covering exactly scalar b, the unknown id is offered as a one-scalar step,
        // which keeps the next position reachable.
        if (!singleCharacterMatch) {
            offer(b, b + 1, candidateTotal(startTotal, unknownPiece_.score, true), unknownTokenId_);
        }
    }

    // Every position is reached (each has a node of one scalar), so the
    // steps lead back from the end to the start.
    path.clear();
    // Follows each slot's start back to 0, collecting steps end first; the reverse puts them in
    // text order.
    for (std::size_t end = n; end > 0;) {
        const ViterbiBuffers::BestEnd& step = best[end];
        const auto start = static_cast<std::size_t>(step.start);
        path.push_back({step.tokenId, bounds[start], bounds[end]});
        end = start;
    }
    std::reverse(path.begin(), path.end());
    releaseIfLarge(bounds);
    releaseIfLarge(best);
}

TokenLattice UnigramTokenizer::lattice(std::string_view text) const {
    // Same positions as bestPath(), because both take scalar starts from lead bytes with 0 forced
    // first.
    std::vector<std::size_t> bounds = unicode::scalarBoundaries(text);
    const std::size_t n = bounds.size() - 1;
    // A missing bos or eos id becomes 0 for the start and end nodes.
    TokenLattice lattice(text, bounds, bosTokenId_.value_or(0), eosTokenId_.value_or(0));
    for (std::size_t b = 0; b < n; ++b) {
        bool singleCharacterMatch = false;
        std::int32_t node = trie_.root();
        for (std::size_t e = b; e < n; ++e) {
            // Steps whole scalars, so every match already ends on a scalar boundary; scores come
            // from vocab_, the same values bestPath() reads from scores_.
            node = trie_.step(node, text.substr(bounds[e], bounds[e + 1] - bounds[e]));
            if (node == Trie::none) break;
            const std::int32_t piece = trie_.value(node);
            if (piece == Trie::none) continue;
            lattice.insert(b, e + 1 - b, vocab_[static_cast<std::size_t>(piece)].score, piece);
            if (e == b) singleCharacterMatch = true;
        }
        if (!singleCharacterMatch) lattice.insertUnknown(b, unknownPiece_.score, unknownTokenId_);
    }
    return lattice;
}

std::optional<int> UnigramTokenizer::convertTokenToId(std::string_view token) const {
    const auto found = tokensToIds_.find(token);
    // Any unlisted text maps to the unknown id, so this never returns nullopt and the base
    // appendIds() would keep every token.
    if (found == tokensToIds_.end()) return unknownTokenId_;
    return found->second;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(int id) const {
    // Ids outside the vocabulary yield nullopt.
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) return std::nullopt;
    return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace tokenizers
