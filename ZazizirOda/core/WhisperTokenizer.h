#pragma once

// The engine's tokenizer interface: token ids in and out, the ids of the
// special tokens, the language tokens, and the split of a token sequence into
// words for word timestamps. The audio front end implements it over a
// general-purpose tokenizer; the decoder, the filters, the seeker and the
// transcribe task only use this interface. Implementations are shared
// (std::shared_ptr) and safe to call from several threads at once.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/SpecialTokens.h"

namespace zaziziroda {

// Words and the token ids each is made of; the lists have equal length.
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<std::int64_t>> wordTokens;

    friend bool operator==(const WordTokens&, const WordTokens&) = default;
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;
    // Special tokens are kept; incomplete UTF-8 comes out as U+FFFD.
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;
    virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<std::int64_t>& allLanguageTokens() const = 0;
    virtual WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const = 0;
};

}  // namespace zaziziroda
