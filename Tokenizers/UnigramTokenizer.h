#pragma once

// The Unigram model: a text is split into the vocabulary pieces whose scores
// add up to the highest total. A prefix tree of all pieces finds, at every
// character position, the pieces the text continues with; each becomes a
// node of a lattice over the character positions, a position that no
// one-character piece covers gets an unknown node, and a Viterbi pass picks
// the best path.
//
// Positions are scalars (code points), the units the vocabulary is built
// from, so a character that no piece covers whole still yields the pieces of
// its scalars; the tree and the id table compare exact text.
//
// The Viterbi pass keeps, for every position, the best path that ends there.
// Start positions are visited left to right, and at each start the pieces
// that begin there shortest first, then the unknown node. A candidate path
// (the best total at its start plus its piece's score) replaces the best path
// at its end only when its total is strictly greater. Totals are kept as
// 32-bit floats, the precision of the scores; a piece's candidate total is
// compared before it is rounded, an unknown node's after. This decides ties
// (runs of one repeated character have many paths of equal score) the way
// the models' own tokenizer does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Tokenizers/StringMap.h"
#include "Tokenizers/TokenizingModel.h"
#include "Tokenizers/WordCache.h"

namespace hub {
class Config;
}

namespace tokenizers {

// A prefix tree over characters. Characters are given as their text and the
// tree walks their bytes; after building, freeze() lays the children out in
// flat arrays for fast lookups.
class Trie {
public:
    // Inserts a sequence of characters (each given as its text); `value` is
    // what a lookup that ends at it yields (a later insert of the same
    // sequence keeps the first value). Not after freeze().
    void insert(const std::vector<std::string_view>& characters, std::int32_t value);
    void freeze();

    // Walks: start at root(), step by one character at a time.
    static constexpr std::int32_t none = -1;
    std::int32_t root() const noexcept { return 0; }
    std::int32_t step(std::int32_t node, std::string_view character) const noexcept;
    // The value of a node where an inserted sequence ends, or none.
    std::int32_t value(std::int32_t node) const noexcept { return values_[static_cast<std::size_t>(node)]; }
    std::int32_t stepByte(std::int32_t node, unsigned char byte) const noexcept {
        if (node == 0) return rootChildren_[byte];
        return stepChild(node, byte);
    }

private:
    std::int32_t stepChild(std::int32_t node, unsigned char byte) const noexcept;

    // While building: children per node, sorted by byte.
    std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> building_{{}};
    std::vector<std::int32_t> values_{none};
    // Frozen: the children of node n are entries firstChild_[n] ..
    // firstChild_[n + 1] of childBytes_ / childNodes_, sorted by byte.
    std::vector<std::uint32_t> firstChild_;
    std::vector<unsigned char> childBytes_;
    std::vector<std::int32_t> childNodes_;
    std::int32_t rootChildren_[256];
    // Nodes with many children also get a table of 256 entries in
    // denseChildren_, starting at denseStart_[n] (none for the others).
    std::vector<std::int32_t> denseStart_;
    std::vector<std::int32_t> denseChildren_;
};

// The lattice of one text. Nodes live in one array and refer to each other by
// index (the lists of nodes that begin and end at each position are linked
// through the array too), so releasing a lattice never walks a chain of
// owners and filling it allocates little.
class TokenLattice {
public:
    struct Node {
        int tokenId;
        std::uint32_t startOffset;  // in characters
        std::uint32_t length;       // in characters
        float score;
        std::int32_t prev = -1;     // best left neighbour, set by viterbi()
        float backtraceScore = 0;
        std::int32_t nextBegin = -1;  // next node that begins where this one begins
        std::int32_t nextEnd = -1;    // next node that ends where this one ends
        bool unknown = false;
    };

    // `characterBounds` are the byte offsets of the sentence's characters
    // (0 ... size).
    TokenLattice(std::string_view sentence, std::vector<std::size_t> characterBounds, int bosTokenId, int eosTokenId);

    void insert(std::size_t startOffset, std::size_t length, float score, int tokenId);
    // An unknown node: its candidate totals are rounded before they are
    // compared (see the file comment).
    void insertUnknown(std::size_t startOffset, float score, int tokenId);
    // The best path from start to end, without the start and end nodes, in
    // text order; empty when there is none. Sets each reachable node's prev
    // (the last node of the best path ending at its start) and
    // backtraceScore (that path's total plus its score, rounded).
    std::vector<Node> viterbi();
    // The text of each node of viterbi().
    std::vector<std::string> tokens();

private:
    struct List {
        std::int32_t head = -1;
        std::int32_t tail = -1;
    };
    void append(List& list, std::int32_t node, std::int32_t Node::*next);

    std::string_view sentence_;
    std::vector<std::size_t> bounds_;
    std::vector<Node> nodes_;
    std::vector<List> beginNodes_;
    std::vector<List> endNodes_;
};

class UnigramTokenizer : public TokenizingModel {
public:
    struct SentencePieceToken {
        std::string token;
        float score;
    };

    // Throws TokenizerError::malformedVocab when unknownTokenId is outside
    // the vocabulary.
    UnigramTokenizer(std::vector<SentencePieceToken> vocab, int unknownTokenId, std::optional<std::string> eosToken);

    // From "model" -> "vocab" (pairs of piece and score) and "unk_id" of the
    // tokenizer data. Throws TokenizerError::missingVocab when "vocab" is not
    // an array, TokenizerError::malformedVocab for a malformed entry or an
    // "unk_id" that is not an id of the vocabulary.
    UnigramTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                     const AddedTokens& addedTokens);

    std::vector<std::string> tokenize(std::string_view text) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    void appendIds(std::string_view text, std::vector<int>& ids) const override;
    std::optional<std::string> convertIdToToken(int id) const override;
    std::optional<std::string> bosToken() const override { return std::string(" "); }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return unknownPiece_.token; }
    std::optional<int> unknownTokenId() const override { return unknownTokenId_; }
    bool fuseUnknownTokens() const override { return true; }

    float minScore() const noexcept { return minScore_; }

    // The whole lattice of a text. Tokenizing takes a leaner pass over the
    // same nodes in the same order, which picks the same path: bestPath().
    TokenLattice lattice(std::string_view text) const;

    // The best path through the lattice of `text` (not empty), as the pieces'
    // ids and their byte ranges, into `path`; without the word caches and
    // without building the lattice.
    struct Step {
        int tokenId;
        std::uint32_t begin;
        std::uint32_t end;
    };
    void bestPath(std::string_view text, std::vector<Step>& path) const;

private:
    void initialize(std::optional<std::string> eosToken);

    std::vector<SentencePieceToken> vocab_;
    // vocab_'s scores by id, close together for the Viterbi pass.
    std::vector<float> scores_;
    SentencePieceToken unknownPiece_;
    int unknownTokenId_ = 0;
    float minScore_ = 999;
    StringMap<int> tokensToIds_;
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    Trie trie_;
    // Pieces of words seen before: a word's pieces depend on the word alone.
    WordCache cache_;
    WordIdCache idCache_;
};

// The T5 class name selects a Unigram model with no behaviour of its own.
class T5Tokenizer : public UnigramTokenizer {
public:
    using UnigramTokenizer::UnigramTokenizer;
};

}  // namespace tokenizers
