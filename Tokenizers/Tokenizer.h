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

    // The ids of a text, with the special tokens that the tokenizer adds by
    // default. Does not fail.
    virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;

    // The text of a list of ids, special tokens kept. Bytes that do not form
    // valid UTF-8 (a character whose bytes are spread over several ids of
    // which only the first are given) come out as U+FFFD. Does not fail.
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;

    // The id that the tokenizer's model gives a token text; for a text the
    // model does not know, the unknown token's id when the tokenizer has one,
    // and nothing otherwise.
    virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;

    // The token text of an id, or nothing when the id is not in the vocabulary.
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
};

}  // namespace tokenizers
