#pragma once

// Normalizers rewrite a section of input text before it is pre-tokenized.
// Each kind is named by the "type" of its configuration section and is
// immutable once built.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tokenizers/StringReplacePattern.h"
#include "Tokenizers/Unicode.h"

namespace hub {
class Config;
}

namespace tokenizers {

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual std::string normalize(std::string_view text) const = 0;
    std::string operator()(std::string_view text) const { return normalize(text); }
};

namespace NormalizerFactory {
// No normalizer for a null section or one without a string "type". Throws
// ConfigurationError "Unsupported Normalizer type: <type>" for an unknown
// type and the kinds' own configuration errors.
std::unique_ptr<Normalizer> fromConfig(const hub::Config& config);
}  // namespace NormalizerFactory

class NormalizerSequence final : public Normalizer {
public:
    explicit NormalizerSequence(std::vector<std::unique_ptr<Normalizer>> normalizers)
        : normalizers_(std::move(normalizers)) {}
    std::string normalize(std::string_view text) const override;

private:
    std::vector<std::unique_ptr<Normalizer>> normalizers_;
};

class PrependNormalizer final : public Normalizer {
public:
    explicit PrependNormalizer(std::string prepend) : prepend_(std::move(prepend)) {}
    // Empty text stays empty: there is nothing to mark the start of.
    std::string normalize(std::string_view text) const override {
        return text.empty() ? std::string() : prepend_ + std::string(text);
    }

private:
    std::string prepend_;
};

class ReplaceNormalizer final : public Normalizer {
public:
    explicit ReplaceNormalizer(std::optional<StringReplacePattern> pattern) : pattern_(std::move(pattern)) {}
    std::string normalize(std::string_view text) const override {
        return pattern_ ? pattern_->replace(text) : std::string(text);
    }

private:
    std::optional<StringReplacePattern> pattern_;
};

class LowercaseNormalizer final : public Normalizer {
public:
    std::string normalize(std::string_view text) const override { return unicode::lowercased(text); }
};

// NFD, NFC, NFKD and NFKC.
class UnicodeFormNormalizer final : public Normalizer {
public:
    explicit UnicodeFormNormalizer(unicode::NormalizationForm form) : form_(form) {}
    std::string normalize(std::string_view text) const override;

private:
    unicode::NormalizationForm form_;
};

class BertNormalizer final : public Normalizer {
public:
    BertNormalizer(bool cleanText, bool handleChineseChars, bool stripAccents, bool lowercase)
        : shouldCleanText_(cleanText),
          shouldHandleChineseChars_(handleChineseChars),
          shouldStripAccents_(stripAccents),
          shouldLowercase_(lowercase) {}
    std::string normalize(std::string_view text) const override;

private:
    bool shouldCleanText_;
    bool shouldHandleChineseChars_;
    bool shouldStripAccents_;
    bool shouldLowercase_;
};

// A fixed rule set: control characters removed, several spaces and
// separators turned into blanks, then NFKC, keeping the full-width tilde.
class PrecompiledNormalizer final : public Normalizer {
public:
    std::string normalize(std::string_view text) const override;
};

// The text in NFKC; no combining marks are removed here.
class StripAccentsNormalizer final : public Normalizer {
public:
    std::string normalize(std::string_view text) const override;
};

class StripNormalizer final : public Normalizer {
public:
    StripNormalizer(bool leftStrip, bool rightStrip) : leftStrip_(leftStrip), rightStrip_(rightStrip) {}
    std::string normalize(std::string_view text) const override;

private:
    bool leftStrip_;
    bool rightStrip_;
};

}  // namespace tokenizers
