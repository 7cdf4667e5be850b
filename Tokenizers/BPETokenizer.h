#pragma once

// The byte-pair encoding model: one pre-tokenized word is split into its
// characters and merged by ranked merges (BytePairMerger); a piece that the
// vocabulary lacks, or that is the unknown token itself, falls back to one
// "<0xHH>" token per UTF-8 byte.
//
// The vocabulary and the merges key exact text: canonically equivalent
// spellings are different tokens. Merged words are cached, as tokens and as
// ids.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Tokenizers/StringMap.h"
#include "Tokenizers/TokenIdTable.h"
#include "Tokenizers/BytePairMerger.h"
#include "Tokenizers/TokenizingModel.h"
#include "Tokenizers/WordCache.h"

namespace hub {
class Config;
}

namespace tokenizers {

class BPETokenizer : public TokenizingModel {
public:
    struct Settings {
        std::unordered_map<std::string, int> tokensToIds;
        std::vector<std::pair<std::string, std::string>> merges;  // in rank order
        std::optional<std::string> bosToken;
        std::optional<std::string> eosToken;
        std::optional<std::string> unknownToken;
        bool fuseUnknownTokens = false;
    };

    explicit BPETokenizer(Settings settings);

    // From "tokenizer_config.json" and "tokenizer.json" (its "model" section:
    // "vocab" and "merges"), with the added tokens overriding the vocabulary.
    // Throws TokenizerError::missingVocab when "vocab" is not an object,
    // ConfigurationError "BPETokenizer requires merges" when "merges" is not
    // an array, and TokenizerError::malformedVocab for a merge that does not
    // name two pieces.
    BPETokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                 const AddedTokens& addedTokens);

    // "merges" as lists of pieces: arrays give their string elements, strings
    // are split at every blank (empty parts kept); other elements are
    // skipped. Absent when the value is not an array.
    static std::optional<std::vector<std::vector<std::string>>> mergesFromConfig(const hub::Config& merges);

    std::vector<std::string> tokenize(std::string_view text) const override;
    void appendIds(std::string_view text, std::vector<int>& ids) const override;
    // The merged pieces of a word joined by single blanks.
    std::string bpe(std::string_view token) const;
    // One "<0xHH>" token per UTF-8 byte of the text.
    static std::vector<std::string> hexaEncode(std::string_view text);

    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;
    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<int> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<int> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return unknownToken_; }
    std::optional<int> unknownTokenId() const override { return unknownTokenId_; }
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

    const BytePairMerger& merger() const noexcept { return *merger_; }

private:
    using TokenMap = StringMap<int>;

    void initialize(Settings settings);
    std::optional<int> idOf(std::string_view token) const;
    std::vector<std::string> tokenizeUncached(std::string_view text) const;

    TokenMap tokensToIds_;
    TokenIdTable idsToTokens_;
    std::unique_ptr<BytePairMerger> merger_;
    std::optional<std::string> bosToken_;
    std::optional<int> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<int> eosTokenId_;
    std::optional<std::string> unknownToken_;
    std::optional<int> unknownTokenId_;
    bool fuseUnknownTokens_ = false;

    WordCache cache_;
    WordIdCache idCache_;
};

}  // namespace tokenizers
