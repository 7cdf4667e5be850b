#pragma once

// The tokenizer built from "tokenizer_config.json" and "tokenizer.json":
// a tokenizing model chosen by the configuration's class name, with the
// normalizer, pre-tokenizer, post-processor and decoder its data names.
//
// Encoding: split the text on added tokens, normalize each other section,
// pre-tokenize it, run the model on every piece, fuse unknown tokens,
// post-process, convert to ids. Decoding: drop special ids on request,
// convert ids to tokens, decode, join, clean up spaces.
//
// Immutable after construction; any number of threads may use it at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Hub/Config.h"
#include "Tokenizers/AddedTokenSplitter.h"
#include "Tokenizers/ChatTemplateCache.h"
#include "Tokenizers/Decoder.h"
#include "Tokenizers/Normalizer.h"
#include "Tokenizers/PostProcessor.h"
#include "Tokenizers/PreTokenizer.h"
#include "Tokenizers/Tokenizer.h"
#include "Tokenizers/TokenizingModel.h"

namespace tokenizers {

// Token ids as callers see them. (Models keep vocabulary ids as int.)
using TokenId = std::int64_t;

// Builds a model from the tokenizer configuration, the tokenizer data and
// the added tokens.
using ModelConstructor = std::function<std::unique_ptr<TokenizingModel>(
    const hub::Config& tokenizerConfig, const hub::Config& tokenizerData, const AddedTokens& addedTokens)>;

namespace TokenizerModel {
// The class names that select a model, compared exactly.
const std::unordered_map<std::string, ModelConstructor>& knownTokenizers();
// The name looked up for a class name: every "Fast" removed.
std::string lookupName(std::string_view className);
}  // namespace TokenizerModel

class PreTrainedTokenizer : public Tokenizer {
public:
    // Throws TokenizerError (missingTokenizerClassInConfig; unsupportedTokenizer
    // for an unregistered class when `strict`), the model's errors, and
    // ConfigurationError for a stage section that cannot be used. Without
    // `strict`, an unregistered class prints a warning line and uses the
    // byte-pair encoding model.
    PreTrainedTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData, bool strict);

    // The tokens of a text, without post-processing. A subclass that
    // overrides it must call encodeThroughTokens() in its constructor:
    // otherwise encode() may go straight to ids and never call it.
    std::vector<std::string> tokenize(std::string_view text) const override;

    std::vector<TokenId> encode(std::string_view text) const override { return encode(text, true); }
    // A token the model has no id for takes the unknown token's id, or is
    // left out when there is none.
    std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const override;

    std::string decode(const std::vector<TokenId>& tokens) const override { return decode(tokens, false); }
    // Ids without a token are left out.
    std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const override;

    std::optional<TokenId> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(TokenId id) const override;

    std::optional<std::string> bosToken() const override { return model_->bosToken(); }
    std::optional<TokenId> bosTokenId() const override { return widened(model_->bosTokenId()); }
    std::optional<std::string> eosToken() const override { return model_->eosToken(); }
    std::optional<TokenId> eosTokenId() const override { return widened(model_->eosTokenId()); }
    std::optional<std::string> unknownToken() const override { return model_->unknownToken(); }
    std::optional<TokenId> unknownTokenId() const override { return widened(model_->unknownTokenId()); }
    bool fuseUnknownTokens() const { return model_->fuseUnknownTokens(); }

    // True when "chat_template" is present and not null (an empty string
    // counts).
    bool hasChatTemplate() const override;

    // The configuration's "chat_template" is one source text, or a list of
    // named templates from which a name argument picks one; without one,
    // "tool_use" when tools are given and not empty, else "default". The
    // context holds "messages", "add_generation_prompt", "tools" when given,
    // the additional context (which may replace any of those) and the
    // configuration's special tokens. A negative maxLength or
    // "model_max_length" is refused when truncating. Any number of threads
    // may apply chat templates at once.
    using Tokenizer::applyChatTemplate;
    std::vector<TokenId> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                           const std::optional<ChatTemplateArgument>& chatTemplate,
                                           bool addGenerationPrompt, bool truncation,
                                           std::optional<std::int64_t> maxLength,
                                           const std::optional<std::vector<ToolSpecification>>& tools,
                                           const std::optional<ChatContext>& additionalContext) const override;
    // The number of distinct template sources compiled so far.
    std::size_t compiledChatTemplateCount() const { return chatTemplates_->size(); }

    // The pipeline steps.
    std::vector<std::string> preTokenize(std::string_view text, PreTokenizerOptions options) const;
    std::string normalize(std::string_view text) const;
    std::vector<std::string> postProcess(std::vector<std::string> tokens, bool addSpecialTokens) const;
    std::vector<std::string> decodeTokens(std::vector<std::string> tokens) const;
    std::string cleanUp(std::string text) const;
    std::vector<std::string> fuseUnknown(const std::vector<std::string>& tokens) const;

    const hub::Config& tokenizerConfig() const noexcept { return tokenizerConfig_; }
    const TokenizingModel& model() const noexcept { return *model_; }
    const std::unordered_map<std::string, int>& specialTokens() const noexcept { return specialTokens_; }
    const std::unordered_set<std::string>& addedTokens() const noexcept { return addedTokens_; }

protected:
    // The base tokenize step, for subclasses that wrap it.
    std::vector<std::string> tokenizeSections(std::string_view text) const;
    // For subclasses whose tokenize() differs from the base step: encoding
    // then always goes through token texts.
    void encodeThroughTokens() { idWrapping_[0].reset(), idWrapping_[1].reset(); }

private:
    static std::optional<TokenId> widened(std::optional<int> id) {
        return id ? std::optional<TokenId>(*id) : std::nullopt;
    }

    // Decoding through a byte-level decoder, prepared per id: the bytes each
    // token stands for, or its text for an added token.
    // fuseUnknown on the tokens themselves, moving instead of copying.
    void fuseUnknownInPlace(std::vector<std::string>& tokens) const;
    struct ByteLevelIds;
    void prepareByteLevelIds(const hub::Config& tokenizerData, const AddedTokens& addedTokenIds);
    std::string decodeByteLevel(const std::vector<TokenId>& ids, bool skipSpecialTokens) const;

    // Encoding straight to ids, section by section and piece by piece, when
    // the post-processor only puts fixed tokens around a text: the ids of
    // those tokens, without [0] and with [1] special tokens.
    struct IdWrapping {
        std::vector<int> before;
        std::vector<int> after;
    };
    void prepareIdWrapping();
    void appendSectionIds(std::string_view text, std::vector<int>& ids) const;

    // Whether a section is the text of an added token (passed whole).
    bool isAddedToken(std::string_view section) const;
    // Normalizes a section and calls `visit` with each of its pre-tokenized
    // pieces, one at a time.
    void forEachPiece(std::string_view section, PreTokenizerOptions options, const PieceVisitor& visit) const;

    std::unique_ptr<TokenizingModel> model_;
    std::shared_ptr<const ByteLevelIds> byteLevelIds_;
    std::optional<IdWrapping> idWrapping_[2];
    std::unordered_set<std::string> addedTokens_;
    std::size_t longestAddedToken_ = 0;  // in bytes
    std::unordered_map<std::string, int> specialTokens_;
    std::unordered_set<TokenId> specialTokenIds_;
    AddedTokenSplitter addedTokenSplitter_{{}};
    std::unique_ptr<PreTokenizer> preTokenizer_;
    std::unique_ptr<Normalizer> normalizer_;
    std::unique_ptr<PostProcessor> postProcessor_;
    std::unique_ptr<Decoder> decoder_;
    hub::Config tokenizerConfig_;
    bool cleanUpTokenizationSpaces_ = true;
    // Behind a pointer so that the tokenizer stays movable.
    std::unique_ptr<ChatTemplateCache> chatTemplates_ = std::make_unique<ChatTemplateCache>();
};

}  // namespace tokenizers
