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
    building_.clear();
    building_.shrink_to_fit();
}

std::int32_t Trie::stepByte(std::int32_t node, unsigned char byte) const noexcept {
    if (node == 0) return rootChildren_[byte];
    const std::uint32_t first = firstChild_[static_cast<std::size_t>(node)];
    const std::uint32_t last = firstChild_[static_cast<std::size_t>(node) + 1];
    const unsigned char* bytes = childBytes_.data();
    if (last - first <= 8) {
        for (std::uint32_t i = first; i < last; ++i) {
            if (bytes[i] == byte) return childNodes_[i];
        }
        return none;
    }
    const unsigned char* found = std::lower_bound(bytes + first, bytes + last, byte);
    if (found == bytes + last || *found != byte) return none;
    return childNodes_[static_cast<std::size_t>(found - bytes)];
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
    const auto idOf = [this](std::string_view token) -> std::optional<int> {
        const auto found = tokensToIds_.find(token);
        if (found == tokensToIds_.end()) return std::nullopt;
        return found->second;
    };
    bosTokenId_ = idOf(" ");
    eosToken_ = std::move(eosToken);
    eosTokenId_ = eosToken_ ? idOf(*eosToken_) : std::nullopt;
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    return cache_.get(text, [this](std::string_view word) { return lattice(word).tokens(); });
}

void UnigramTokenizer::appendIds(std::string_view text, std::vector<int>& ids) const {
    if (text.empty()) return;
    idCache_.visit(
        text,
        [this](std::string_view word) {
            std::vector<int> found;
            for (const TokenLattice::Node& node : lattice(word).viterbi()) found.push_back(node.tokenId);
            return found;
        },
        [&ids](const std::vector<int>& found) { ids.insert(ids.end(), found.begin(), found.end()); });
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
