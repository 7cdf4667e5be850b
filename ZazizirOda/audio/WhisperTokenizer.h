#pragma once

// The engine's view of a tokenizer: ids in and out, Whisper's special tokens,
// the language tokens, and the split of a token sequence into words for word
// timestamps.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/audio/SpecialTokens.h"

namespace zaziziroda {

// Words of a token sequence: words[i] is the text of the ids wordTokens[i].
struct WordTokens {
    std::vector<std::string> words;
    std::vector<std::vector<int>> wordTokens;

    friend bool operator==(const WordTokens&, const WordTokens&) = default;
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    virtual std::vector<int> encode(std::string_view text) const = 0;
    virtual std::string decode(const std::vector<int>& tokens) const = 0;
    virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(int id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::set<int>& allLanguageTokens() const = 0;
    virtual WordTokens splitToWordTokens(const std::vector<int>& tokenIds) const = 0;
};

}  // namespace zaziziroda
