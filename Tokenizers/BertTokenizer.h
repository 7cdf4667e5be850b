#pragma once

// The WordPiece model of Bert-style tokenizers: blanks around CJK
// ideographs, a basic tokenizer (accent folding and lower-casing, splitting
// at blanks and punctuation, special tokens kept whole), then a greedy
// longest-match split of every word into vocabulary pieces, pieces after the
// first carrying "##". A word that cannot be covered becomes "[UNK]".
//
// Vocabulary lookups treat canonically equivalent spellings as one key.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Tokenizers/TokenIdTable.h"
#include "Tokenizers/TokenizingModel.h"

namespace hub {
class Config;
}

namespace tokenizers {

class BasicTokenizer {
public:
    explicit BasicTokenizer(bool doLowerCase) : doLowerCase_(doLowerCase) {}
    std::vector<std::string> tokenize(std::string_view text) const;
    bool doLowerCase() const noexcept { return doLowerCase_; }
    static const std::vector<std::string>& neverSplit();

private:
    bool doLowerCase_;
};

// Canonical text -> id.
using CanonicalVocabulary = std::unordered_map<std::string, int>;

class WordpieceTokenizer {
public:
    static constexpr std::size_t maxInputCharsPerWord = 100;
    static constexpr std::string_view unkToken = "[UNK]";

    explicit WordpieceTokenizer(const CanonicalVocabulary& vocab) : vocab_(vocab) {}
    std::vector<std::string> tokenize(std::string_view word) const;

private:
    const CanonicalVocabulary& vocab_;
};

class BertTokenizer : public TokenizingModel {
public:
    static constexpr int maxLen = 512;

    struct Settings {
        std::unordered_map<std::string, int> vocab;
        bool tokenizeChineseChars = true;
        std::optional<std::string> bosToken;
        std::optional<std::string> eosToken;
        bool fuseUnknownTokens = false;
        bool doLowerCase = true;
    };
    explicit BertTokenizer(Settings settings);
    // The piece splitter refers to this model's vocabulary.
    BertTokenizer(const BertTokenizer&) = delete;
    BertTokenizer& operator=(const BertTokenizer&) = delete;

    // From the two configuration values: "model" -> "vocab" of the tokenizer
    // data (TokenizerError::missingVocab when it is not an object), then its
    // "added_tokens" and `addedTokens` overriding it, in that order.
    BertTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                  const AddedTokens& addedTokens);

    std::vector<std::string> tokenize(std::string_view text) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;
    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return std::string(WordpieceTokenizer::unkToken); }
    std::optional<int> unknownTokenId() const override;
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

private:
    void initialize(Settings settings);
    std::optional<int> idOf(std::string_view token) const;
    std::string tokenizeChineseCharsIfNeed(std::string_view text) const;

    CanonicalVocabulary vocab_;
    TokenIdTable idsToTokens_;
    BasicTokenizer basicTokenizer_{true};
    WordpieceTokenizer wordpieceTokenizer_{vocab_};
    bool tokenizeChineseChars_ = true;
    std::optional<std::string> bosToken_;
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    bool fuseUnknownTokens_ = false;
};

// Whether a scalar is a CJK ideograph that Bert-style text processing sets
// apart with blanks.
bool isChineseIdeograph(char32_t scalar) noexcept;

}  // namespace tokenizers
