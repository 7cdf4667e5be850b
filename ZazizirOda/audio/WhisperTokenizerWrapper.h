#pragma once

// The engine's tokenizer over a general tokenizer of the tokenizer library:
// the special tokens are looked up in its vocabulary once, at construction,
// with Whisper's fixed ids as fallbacks for tokens it cannot answer at all.

#include <filesystem>
#include <memory>
#include <optional>

#include "Tokenizers/Tokenizer.h"
#include "ZazizirOda/audio/WhisperTokenizer.h"

namespace zaziziroda {

class WhisperTokenizerWrapper final : public WhisperTokenizer {
public:
    // `tokenizer` must not be null. The folder is kept for callers and used
    // for nothing else.
    WhisperTokenizerWrapper(std::unique_ptr<const tokenizers::Tokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder = std::nullopt);

    std::vector<int> encode(std::string_view text) const override;
    std::string decode(const std::vector<int>& tokens) const override;
    std::optional<int> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<int>& allLanguageTokens() const override { return allLanguageTokens_; }

    // Words for word timestamps. Text in a language written without spaces
    // between words (Chinese, Japanese, Thai, Lao, Burmese, Cantonese) is cut
    // at every complete character; other text at spaces and lone punctuation.
    // Trailing ids that never complete a character are left out.
    WordTokens splitToWordTokens(const std::vector<int>& tokenIds) const override;

    const tokenizers::Tokenizer& tokenizer() const { return *tokenizer_; }
    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

private:
    WordTokens splitTokensOnUnicode(const std::vector<int>& tokens) const;
    WordTokens splitTokensOnSpaces(const std::vector<int>& tokens) const;

    std::unique_ptr<const tokenizers::Tokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::set<int> allLanguageTokens_;
};

}  // namespace zaziziroda
