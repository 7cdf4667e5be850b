#pragma once

// Pre-tokenizers cut normalized text into the pieces (roughly, words) that
// the model then splits one by one. Each kind is named by the "type" of its
// configuration section and is immutable once built.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Tokenizers/Regex.h"

namespace hub {
class Config;
}

namespace tokenizers {

// `firstSection` is set only for the first section of the input text (the
// text before the first added token, or the whole text).
struct PreTokenizerOptions {
    bool firstSection = false;
};

// Receives one piece of a pre-tokenized text; the view is valid only during
// the call.
using PieceVisitor = std::function<void(std::string_view piece)>;

class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    virtual std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const = 0;
    // Calls `visit` with each piece of preTokenize(), in order. Kinds that
    // make their pieces one at a time override it, so that a long text is
    // never held as a list of pieces.
    virtual void forEachPiece(std::string_view text, PreTokenizerOptions options, const PieceVisitor& visit) const;
    // The concatenation of preTokenize() of every text, in order.
    std::vector<std::string> preTokenize(const std::vector<std::string>& texts, PreTokenizerOptions options) const;
    std::vector<std::string> operator()(std::string_view text, PreTokenizerOptions options) const {
        return preTokenize(text, options);
    }
};

namespace PreTokenizerFactory {
// No pre-tokenizer for a null section or one without a string "type".
// Throws ConfigurationError "Unsupported PreTokenizer type: <type>" for an
// unknown type and the kinds' own configuration errors.
std::unique_ptr<PreTokenizer> fromConfig(const hub::Config& config);
}  // namespace PreTokenizerFactory

class PreTokenizerSequence final : public PreTokenizer {
public:
    explicit PreTokenizerSequence(std::vector<std::unique_ptr<PreTokenizer>> preTokenizers)
        : preTokenizers_(std::move(preTokenizers)) {}
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;

private:
    std::vector<std::unique_ptr<PreTokenizer>> preTokenizers_;
};

class ByteLevelPreTokenizer final : public PreTokenizer {
public:
    ByteLevelPreTokenizer(bool addPrefixSpace, bool trimOffsets, bool useRegex);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    void forEachPiece(std::string_view text, PreTokenizerOptions options, const PieceVisitor& visit) const override;

private:
    bool addPrefixSpace_;
    bool trimOffsets_;  // read from the configuration; has no effect on the pieces
    bool useRegex_;
};

// The texts of the successive matches of a fixed expression: Punctuation,
// Digits, Whitespace / WhitespaceSplit and BertPreTokenizer.
class MatchingPreTokenizer final : public PreTokenizer {
public:
    explicit MatchingPreTokenizer(std::string_view expression) : re_(expression) {}
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;
    void forEachPiece(std::string_view text, PreTokenizerOptions options, const PieceVisitor& visit) const override;

    static std::unique_ptr<PreTokenizer> punctuation();
    static std::unique_ptr<PreTokenizer> digits(bool individualDigits);
    static std::unique_ptr<PreTokenizer> whitespace();
    static std::unique_ptr<PreTokenizer> bert();

private:
    Regex re_;
};

class SplitPreTokenizer final : public PreTokenizer {
public:
    struct Literal {
        std::string pattern;
    };
    // Absent pattern: the text is returned whole. A literal pattern keeps
    // its separators as pieces unless `invert`; an expression always keeps
    // them. Throws ConfigurationError when the expression does not compile.
    using Pattern = std::variant<std::monostate, Literal, std::shared_ptr<const Regex>>;
    SplitPreTokenizer(Pattern pattern, bool invert) : pattern_(std::move(pattern)), invert_(invert) {}
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;

private:
    Pattern pattern_;
    bool invert_;
};

class MetaspacePreTokenizer final : public PreTokenizer {
public:
    enum class PrependScheme { first, never, always };
    // Without `split` the whole section stays one piece, so the model sees
    // runs of blanks whole ("▁▁▁") as its own tokenizer does.
    MetaspacePreTokenizer(bool addPrefixSpace, std::string replacement, std::string stringReplacement,
                          PrependScheme prependScheme, bool split = true);
    using PreTokenizer::preTokenize;
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const override;

private:
    bool addPrefixSpace_;
    std::string replacement_;
    std::string stringReplacement_;
    PrependScheme prependScheme_;
    bool split_;
    // The replacement is searched as an expression; one without any
    // character of meaning in expressions is searched literally, which
    // finds the same matches.
    std::optional<Regex> replacementExpression_;
};

}  // namespace tokenizers
