#include "Tokenizers/UnigramTokenizer.h"

#include <algorithm>
#include <deque>

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

}  // namespace

// --- Trie ------------------------------------------------------------------------

void Trie::insert(const std::vector<std::string_view>& characters, std::int32_t value) {
    std::int32_t node = root();
    for (const std::string_view character : characters) {
        for (const char c : character) {
            const auto byte = static_cast<unsigned char>(c);
            auto& children = building_[static_cast<std::size_t>(node)];
            const auto at = std::lower_bound(children.begin(), children.end(), byte,
                                             [](const auto& child, unsigned char b) { return child.first < b; });
            if (at != children.end() && at->first == byte) {
                node = at->second;
                continue;
            }
            const auto child = static_cast<std::int32_t>(building_.size());
            children.insert(at, {byte, child});
            building_.emplace_back();
            values_.push_back(none);
            node = child;
        }
    }
    if (values_[static_cast<std::size_t>(node)] == none) values_[static_cast<std::size_t>(node)] = value;
}

void Trie::freeze() {
    firstChild_.assign(building_.size() + 1, 0);
    for (std::size_t n = 0; n < building_.size(); ++n) {
        firstChild_[n + 1] = firstChild_[n] + static_cast<std::uint32_t>(building_[n].size());
    }
    childBytes_.reserve(firstChild_.back());
    childNodes_.reserve(firstChild_.back());
    for (const auto& children : building_) {
        for (const auto& [byte, child] : children) {
            childBytes_.push_back(byte);
            childNodes_.push_back(child);
        }
    }
    std::fill(std::begin(rootChildren_), std::end(rootChildren_), none);
    for (const auto& [byte, child] : building_[0]) rootChildren_[byte] = child;
    denseStart_.assign(building_.size(), none);
    for (std::size_t n = 1; n < building_.size(); ++n) {
        if (building_[n].size() <= 8) continue;
        denseStart_[n] = static_cast<std::int32_t>(denseChildren_.size());
        denseChildren_.resize(denseChildren_.size() + 256, none);
        for (const auto& [byte, child] : building_[n]) {
            denseChildren_[static_cast<std::size_t>(denseStart_[n]) + byte] = child;
        }
    }
    building_.clear();
    building_.shrink_to_fit();
}

std::int32_t Trie::stepChild(std::int32_t node, unsigned char byte) const noexcept {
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
    const std::size_t n = bounds_.size() - 1;
    beginNodes_.resize(n + 1);
    endNodes_.resize(n + 1);
    nodes_.reserve(n * 4 + 2);
    nodes_.push_back(Node{bosTokenId, 0, 0, 0});
    nodes_.push_back(Node{eosTokenId, static_cast<std::uint32_t>(n), 0, 0});
    append(beginNodes_[n], 1, &Node::nextBegin);
    append(endNodes_[0], 0, &Node::nextEnd);
}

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
    nodes_.push_back(Node{tokenId, static_cast<std::uint32_t>(startOffset), static_cast<std::uint32_t>(length), score});
    append(beginNodes_[startOffset], index, &Node::nextBegin);
    append(endNodes_[startOffset + length], index, &Node::nextEnd);
}

std::vector<TokenLattice::Node> TokenLattice::viterbi() {
    const std::size_t n = bounds_.size() - 1;
    for (std::size_t p = 0; p <= n; ++p) {
        if (beginNodes_[p].head < 0) return {};
        for (std::int32_t r = beginNodes_[p].head; r >= 0; r = nodes_[static_cast<std::size_t>(r)].nextBegin) {
            Node& right = nodes_[static_cast<std::size_t>(r)];
            right.prev = -1;
            bool chosen = false;
            float best = 0;
            for (std::int32_t l = endNodes_[p].head; l >= 0; l = nodes_[static_cast<std::size_t>(l)].nextEnd) {
                // Left nodes come in the order of their starts; of equal
                // totals the later start (the shorter left piece) wins.
                const float total = nodes_[static_cast<std::size_t>(l)].backtraceScore + right.score;
                if (!chosen || total >= best) {
                    chosen = true;
                    best = total;
                    right.prev = l;
                }
            }
            if (chosen) right.backtraceScore = best;
        }
    }
    const Node& root = nodes_[static_cast<std::size_t>(beginNodes_[n].head)];
    if (root.prev < 0) return {};
    std::vector<Node> path;
    for (std::int32_t i = root.prev; i >= 0 && nodes_[static_cast<std::size_t>(i)].prev >= 0;
         i = nodes_[static_cast<std::size_t>(i)].prev) {
        path.push_back(nodes_[static_cast<std::size_t>(i)]);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::string> TokenLattice::tokens() {
    std::vector<std::string> out;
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
    for (const SentencePieceToken& piece : vocab_) minScore_ = std::min(minScore_, piece.score);
    // An unknown id outside the vocabulary has no piece to stand for.
    if (unknownTokenId_ < 0 || static_cast<std::size_t>(unknownTokenId_) >= vocab_.size()) {
        throw TokenizerError::malformedVocab();
    }
    unknownPiece_ = SentencePieceToken{vocab_[static_cast<std::size_t>(unknownTokenId_)].token, minScore_ - 10};
    tokensToIds_.reserve(vocab_.size());
    for (std::size_t id = 0; id < vocab_.size(); ++id) {
        const std::string& piece = vocab_[id].token;
        // A piece listed twice keeps its first id.
        tokensToIds_.emplace(piece, static_cast<int>(id));
        trie_.insert({std::string_view(piece)}, static_cast<std::int32_t>(id));
    }
    trie_.freeze();
    scores_.reserve(vocab_.size());
    for (const SentencePieceToken& piece : vocab_) scores_.push_back(piece.score);
    const auto idOf = [this](std::string_view token) -> std::optional<int> {
        const auto found = tokensToIds_.find(token);
        if (found == tokensToIds_.end()) return std::nullopt;
        return found->second;
    };
    bosTokenId_ = idOf(" ");
    eosToken_ = std::move(eosToken);
    eosTokenId_ = eosToken_ ? idOf(*eosToken_) : std::nullopt;
}

namespace {

// The nodes of one Viterbi pass, kept per thread so that a pass allocates
// nothing once the buffers have grown to the longest word seen (up to a
// bound: a thread keeps no buffers of an outsized word).
struct ViterbiNodes {
    struct Node {
        float backtraceScore;
        std::int32_t prev;
        std::int32_t tokenId;
        std::uint32_t start;    // in scalars
        std::int32_t nextEnd;   // next node that ends where this one ends
    };
    std::vector<std::uint32_t> bounds;  // byte offsets of the scalars, then the size
    std::vector<Node> nodes;
    std::vector<std::int32_t> endHead;
    std::vector<std::int32_t> endTail;
};

template <typename T>
void releaseIfLarge(std::vector<T>& buffer) {
    if (buffer.capacity() * sizeof(T) <= (std::size_t{1} << 20)) return;
    buffer.clear();
    buffer.shrink_to_fit();
}

}  // namespace

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    return cache_.get(text, [this](std::string_view word) {
        thread_local std::vector<Step> path;
        bestPath(word, path);
        std::vector<std::string> tokens;
        tokens.reserve(path.size());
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
        for (const Step& step : path) out.push_back(step.tokenId);
        releaseIfLarge(path);
    });
}

// The lattice's Viterbi pass without the lattice: nodes are made start by
// start, and a node's best left neighbour is known when it is made, since
// every node ending at its start began earlier. Nodes ending at a position
// are visited in the order of their starts, and of equal totals the later
// start wins, as in TokenLattice::viterbi().
void UnigramTokenizer::bestPath(std::string_view text, std::vector<Step>& path) const {
    thread_local ViterbiNodes lattice;
    auto& bounds = lattice.bounds;
    auto& nodes = lattice.nodes;
    auto& endHead = lattice.endHead;
    auto& endTail = lattice.endTail;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();

    // Scalar starts are the bytes that do not continue a sequence (and the
    // first byte, whatever it is).
    bounds.clear();
    bounds.push_back(0);
    for (std::size_t i = 1; i < size; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) bounds.push_back(static_cast<std::uint32_t>(i));
    }
    bounds.push_back(static_cast<std::uint32_t>(size));
    const std::size_t n = bounds.size() - 1;

    // Nodes are written into a buffer that only grows.
    if (nodes.size() < 4 * n + 2) nodes.resize(4 * n + 2);
    std::size_t count = 1;
    nodes[0] = {0, -1, bosTokenId_.value_or(0), 0, -1};
    endHead.assign(n + 1, -1);
    endTail.assign(n + 1, -1);
    endHead[0] = endTail[0] = 0;

    const auto add = [&](std::size_t start, std::size_t end, float score, int tokenId) {
        std::int32_t prev = -1;
        float best = 0;
        for (std::int32_t l = endHead[start]; l >= 0; l = nodes[static_cast<std::size_t>(l)].nextEnd) {
            const float total = nodes[static_cast<std::size_t>(l)].backtraceScore + score;
            if (prev < 0 || total >= best) {
                best = total;
                prev = l;
            }
        }
        const auto index = static_cast<std::int32_t>(count);
        if (count == nodes.size()) nodes.resize(2 * count);
        // Field by field: a whole-struct copy from the stack stalls on the
        // stores just made.
        ViterbiNodes::Node& node = nodes[count++];
        node.backtraceScore = best;
        node.prev = prev;
        node.tokenId = tokenId;
        node.start = static_cast<std::uint32_t>(start);
        node.nextEnd = -1;
        if (endTail[end] < 0) {
            endHead[end] = index;
        } else {
            nodes[static_cast<std::size_t>(endTail[end])].nextEnd = index;
        }
        endTail[end] = index;
    };

    for (std::size_t b = 0; b < n; ++b) {
        bool singleCharacterMatch = false;
        std::int32_t node = trie_.root();
        std::size_t e = b;
        for (std::size_t i = bounds[b]; i < size; ++i) {
            node = trie_.stepByte(node, bytes[i]);
            if (node == Trie::none) break;
            if (i + 1 != bounds[e + 1]) continue;
            // The piece so far ends on a scalar boundary.
            const std::int32_t piece = trie_.value(node);
            if (piece != Trie::none) {
                add(b, e + 1, scores_[static_cast<std::size_t>(piece)], piece);
                if (e == b) singleCharacterMatch = true;
            }
            ++e;
        }
        if (!singleCharacterMatch) add(b, b + 1, unknownPiece_.score, unknownTokenId_);
    }

    // The end node scores 0.
    std::int32_t last = -1;
    float best = 0;
    for (std::int32_t l = endHead[n]; l >= 0; l = nodes[static_cast<std::size_t>(l)].nextEnd) {
        const float total = nodes[static_cast<std::size_t>(l)].backtraceScore + 0.0f;
        if (last < 0 || total >= best) {
            best = total;
            last = l;
        }
    }
    path.clear();
    for (std::int32_t i = last; i >= 0 && nodes[static_cast<std::size_t>(i)].prev >= 0;
         i = nodes[static_cast<std::size_t>(i)].prev) {
        const auto& step = nodes[static_cast<std::size_t>(i)];
        const std::uint32_t begin = bounds[step.start];
        // The step ends where the one after it (already in the path) begins.
        const std::uint32_t end = path.empty() ? static_cast<std::uint32_t>(size) : path.back().begin;
        path.push_back({step.tokenId, begin, end});
    }
    std::reverse(path.begin(), path.end());
    releaseIfLarge(bounds);
    releaseIfLarge(nodes);
    releaseIfLarge(endHead);
    releaseIfLarge(endTail);
}

TokenLattice UnigramTokenizer::lattice(std::string_view text) const {
    std::vector<std::size_t> bounds = unicode::scalarBoundaries(text);
    const std::size_t n = bounds.size() - 1;
    TokenLattice lattice(text, bounds, bosTokenId_.value_or(0), eosTokenId_.value_or(0));
    for (std::size_t b = 0; b < n; ++b) {
        bool singleCharacterMatch = false;
        std::int32_t node = trie_.root();
        for (std::size_t e = b; e < n; ++e) {
            node = trie_.step(node, text.substr(bounds[e], bounds[e + 1] - bounds[e]));
            if (node == Trie::none) break;
            const std::int32_t piece = trie_.value(node);
            if (piece == Trie::none) continue;
            lattice.insert(b, e + 1 - b, vocab_[static_cast<std::size_t>(piece)].score, piece);
            if (e == b) singleCharacterMatch = true;
        }
        if (!singleCharacterMatch) lattice.insert(b, 1, unknownPiece_.score, unknownTokenId_);
    }
    return lattice;
}

std::optional<int> UnigramTokenizer::convertTokenToId(std::string_view token) const {
    const auto found = tokensToIds_.find(token);
    if (found == tokensToIds_.end()) return unknownTokenId_;
    return found->second;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) return std::nullopt;
    return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace tokenizers
