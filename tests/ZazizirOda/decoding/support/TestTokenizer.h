#pragma once

// A WhisperTokenizer for decoding tests with the multilingual special-token
// layout of the generated models: end of text 50257, start of transcript
// 50258, `languageCount` language tokens from 50259, then translate,
// transcribe, start of LM, start of previous text, no speech, no timestamps
// and the timestamps "<|0.00|>", "<|0.02|>", ... up to the vocabulary's end.
//
// Text ids decode as " t<id>" unless given a text of their own (220 is " ").
// Language codes: "en" first, then the engine's other codes in alphabetical
// order ("yue" last, when 100 languages are asked for).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZazizirOda/core/WhisperTokenizer.h"

namespace velmorand_test {

class TestTokenizer final : public zaziziroda::WhisperTokenizer {
public:
    explicit TestTokenizer(std::int64_t vocabularySize = 51865, std::int64_t languageCount = 99,
                           std::map<std::int64_t, std::string> texts = {});

    std::vector<std::int64_t> encode(std::string_view text) const override;
    std::string decode(const std::vector<std::int64_t>& tokens) const override;
    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(std::int64_t id) const override;
    const zaziziroda::SpecialTokens& specialTokens() const override { return special_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return languageTokens_; }
    // A new word starts at every token whose text starts with a blank and at
    // every special token.
    zaziziroda::WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    std::int64_t vocabularySize() const { return vocabularySize_; }
    // The id of "<|code|>"; the program stops for a code without a token.
    std::int64_t languageToken(const std::string& code) const;
    // The timestamp token of `seconds` (a multiple of 0.02).
    std::int64_t timestampToken(double seconds) const;

private:
    std::string textOf(std::int64_t id) const;

    std::int64_t vocabularySize_;
    zaziziroda::SpecialTokens special_;
    std::set<std::int64_t> languageTokens_;
    std::map<std::int64_t, std::string> specialTexts_;
    std::map<std::string, std::int64_t> specialIds_;
    std::map<std::int64_t, std::string> texts_;
};

}  // namespace velmorand_test
