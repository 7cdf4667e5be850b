#pragma once

// The engine's tokenizer over a general tokenizer of the tokenizer library:
// the special tokens are looked up in its vocabulary once, at construction,
// with Whisper's fixed ids as fallbacks for tokens it cannot answer at all.

#include <filesystem>
#include <memory>
#include <optional>

#include "Tokenizers/Tokenizer.h"
#include "ZazizirOda/core/WhisperTokenizer.h"

namespace zaziziroda {

class WhisperTokenizerWrapper final : public WhisperTokenizer {
public:
    // `tokenizer` must not be null. The folder is kept for callers and used
    // for nothing else.
    WhisperTokenizerWrapper(std::unique_ptr<const tokenizers::Tokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder = std::nullopt);

    std::vector<std::int64_t> encode(std::string_view text) const override;
    std::string decode(const std::vector<std::int64_t>& tokens) const override;
    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(std::int64_t id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }

    // Words for word timestamps. Text in a language written without spaces
    // between words (Chinese, Japanese, Thai, Lao, Burmese, Cantonese) is cut
    // at every complete character; other text at spaces and lone punctuation.
    // Ids at the end that never complete a character still form a last word
    // (decoded as U+FFFD), so that no id is lost.
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    const tokenizers::Tokenizer& tokenizer() const { return *tokenizer_; }
    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

private:
    WordTokens splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const;
    WordTokens splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const;

    std::unique_ptr<const tokenizers::Tokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<std::int64_t> allLanguageTokens_;
};

}  // namespace zaziziroda
