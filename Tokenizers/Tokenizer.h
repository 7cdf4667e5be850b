#pragma once

// The general tokenizer interface: what callers of the tokenizer library see.
// Token ids are 64-bit signed integers, as everywhere in the speech engine;
// texts are UTF-8.
//
// Implementations are immutable once built and may be used from several
// threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizers {

class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // The tokens of a text, before special tokens are added. Does not fail.
    virtual std::vector<std::string> tokenize(std::string_view text) const = 0;

    // The ids of a text, with the special tokens that the tokenizer adds by
    // default. Does not fail.
    virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;

    // The ids of a text, with or without the tokenizer's special tokens.
    virtual std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens) const = 0;
    std::vector<std::int64_t> operator()(std::string_view text, bool addSpecialTokens) const {
        return encode(text, addSpecialTokens);
    }

    // The text of a list of ids, special tokens kept. Bytes that do not form
    // valid UTF-8 (a character whose bytes are spread over several ids of
    // which only the first are given) come out as U+FFFD. Does not fail.
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;

    // The same, leaving out the ids of special tokens on request.
    virtual std::string decode(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens) const = 0;

    // The id that the tokenizer's model gives a token text; for a text the
    // model does not know, the unknown token's id when the tokenizer has one,
    // and nothing otherwise.
    virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
    // convertTokenToId() of each token, in order.
    std::vector<std::optional<std::int64_t>> convertTokensToIds(const std::vector<std::string>& tokens) const {
        std::vector<std::optional<std::int64_t>> ids;
        ids.reserve(tokens.size());
        for (const std::string& token : tokens) ids.push_back(convertTokenToId(token));
        return ids;
    }

    // The token text of an id, or nothing when the id is not in the vocabulary.
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    // convertIdToToken() of each id, in order.
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<std::int64_t>& ids) const {
        std::vector<std::optional<std::string>> tokens;
        tokens.reserve(ids.size());
        for (const std::int64_t id : ids) tokens.push_back(convertIdToToken(id));
        return tokens;
    }

    // The model's special tokens and their ids, when it has them.
    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::int64_t> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::int64_t> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<std::int64_t> unknownTokenId() const = 0;

    // Whether the tokenizer carries a chat template.
    virtual bool hasChatTemplate() const { return false; }
};

}  // namespace tokenizers
