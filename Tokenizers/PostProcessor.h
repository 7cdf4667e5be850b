#pragma once

// Post-processors add the special tokens a model expects around the tokens
// of a text (and of an optional second text, the pair). Each kind is named by
// the "type" of its configuration section and is immutable once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hub/Config.h"

namespace tokenizers {

using Tokens = std::vector<std::string>;

// The tokens a post-processor puts before and after a single text's tokens.
struct Wrapping {
    Tokens before;
    Tokens after;
};

class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    virtual Tokens postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair,
                               bool addSpecialTokens) const = 0;
    // When postProcess() of a single text (no pair) only puts fixed tokens
    // around it, whatever the tokens are: those tokens. Encoding then works
    // on ids alone. Nothing when the tokens themselves may change or appear
    // other than once.
    virtual std::optional<Wrapping> wrapping(bool) const { return std::nullopt; }
    Tokens operator()(Tokens tokens, const std::optional<Tokens>& tokensPair, bool addSpecialTokens) const {
        return postProcess(std::move(tokens), tokensPair, addSpecialTokens);
    }
};

namespace PostProcessorFactory {
// No post-processor for a null section or one without a string "type".
// Throws ConfigurationError "Unsupported PostProcessor type: <type>" for an
// unknown type and the kinds' own configuration errors.
std::unique_ptr<PostProcessor> fromConfig(const hub::Config& config);
}  // namespace PostProcessorFactory

class TemplateProcessing final : public PostProcessor {
public:
    TemplateProcessing(hub::Config::Array single, hub::Config::Array pair)
        : single_(std::move(single)), pair_(std::move(pair)) {}
    Tokens postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair, bool addSpecialTokens) const override;
    std::optional<Wrapping> wrapping(bool addSpecialTokens) const override;

private:
    hub::Config::Array single_;
    hub::Config::Array pair_;
};

class ByteLevelPostProcessor final : public PostProcessor {
public:
    Tokens postProcess(Tokens tokens, const std::optional<Tokens>&, bool) const override { return tokens; }
    std::optional<Wrapping> wrapping(bool) const override { return Wrapping{}; }
};

struct SpecialToken {
    std::uint64_t id;
    std::string text;
};

class RobertaProcessing final : public PostProcessor {
public:
    RobertaProcessing(SpecialToken sep, SpecialToken cls, bool trimOffset, bool addPrefixSpace)
        : sep_(std::move(sep)), cls_(std::move(cls)), trimOffset_(trimOffset), addPrefixSpace_(addPrefixSpace) {}
    Tokens postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair, bool addSpecialTokens) const override;
    std::optional<Wrapping> wrapping(bool addSpecialTokens) const override;

private:
    std::string trimmed(const std::string& token) const;

    SpecialToken sep_;
    SpecialToken cls_;
    bool trimOffset_;
    bool addPrefixSpace_;
};

class BertProcessing final : public PostProcessor {
public:
    BertProcessing(SpecialToken sep, SpecialToken cls) : sep_(std::move(sep)), cls_(std::move(cls)) {}
    Tokens postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair, bool addSpecialTokens) const override;
    std::optional<Wrapping> wrapping(bool addSpecialTokens) const override;

private:
    SpecialToken sep_;
    SpecialToken cls_;
};

class SequenceProcessing final : public PostProcessor {
public:
    explicit SequenceProcessing(std::vector<std::unique_ptr<PostProcessor>> processors)
        : processors_(std::move(processors)) {}
    Tokens postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair, bool addSpecialTokens) const override;
    std::optional<Wrapping> wrapping(bool addSpecialTokens) const override;

private:
    std::vector<std::unique_ptr<PostProcessor>> processors_;
};

}  // namespace tokenizers
