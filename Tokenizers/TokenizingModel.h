#pragma once

// What a tokenizing model (byte-pair encoding, WordPiece, Unigram) offers the
// pre-trained tokenizer: one pre-tokenized piece of text in, token strings
// out, and the conversions between tokens and ids.
//
// Models are immutable after construction (a model may keep an internal
// cache, guarded by its own lock) and may be used from several threads.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tokenizers {

// Added-token content -> id, as the pre-trained tokenizer hands it to models.
using AddedTokens = std::unordered_map<std::string, int>;

class TokenizingModel {
public:
    virtual ~TokenizingModel() = default;

    // The tokens of one pre-tokenized piece of text. Never fails.
    virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
    std::vector<std::string> operator()(std::string_view text) const { return tokenize(text); }

    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;

    // Appends the ids of the tokens of `text`, as convertTokenToId() gives
    // them (tokens without an id are left out). Models override it to skip
    // building or copying token texts.
    virtual void appendIds(std::string_view text, std::vector<int>& ids) const;
    std::vector<std::optional<int>> convertTokensToIds(const std::vector<std::string>& tokens) const;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<int>& ids) const;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<int> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<int> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<int> unknownTokenId() const = 0;
    // Whether the pre-trained tokenizer shrinks runs of unknown tokens.
    virtual bool fuseUnknownTokens() const = 0;
};

}  // namespace tokenizers
