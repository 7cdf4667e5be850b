#pragma once

// The general tokenizer interface: what callers of the tokenizer library see.
// Token ids are 64-bit signed integers, as everywhere in the speech engine;
// texts are UTF-8.
//
// Implementations are immutable once built and may be used from several
// threads at once.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

// A chat message, a tool description or extra template data: values of the
// kinds a template value can be made from (jinja::Value::fromAny: none, text,
// integers, floating-point numbers, booleans, lists and string-keyed maps of
// those, or template values themselves, which keep their key order).
using ChatMessage = std::map<std::string, std::any>;
using ToolSpecification = std::map<std::string, std::any>;
using ChatContext = std::map<std::string, std::any>;

// Which chat template to use: a template's source text, or the name of one of
// the templates the tokenizer configuration lists.
class ChatTemplateArgument {
public:
    enum class Kind { literal, name };

    static ChatTemplateArgument literal(std::string source) { return {Kind::literal, std::move(source)}; }
    static ChatTemplateArgument name(std::string name) { return {Kind::name, std::move(name)}; }

    Kind kind() const noexcept { return kind_; }
    // The source text of a literal, the template's name otherwise.
    const std::string& text() const noexcept { return text_; }

private:
    ChatTemplateArgument(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    // The tokens of a text, before special tokens are added. Does not fail.
    virtual std::vector<std::string> tokenize(std::string_view text) const = 0;

    // The ids of a text, with the special tokens that the tokenizer adds by
    // default. Does not fail.
    virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;

    // The ids of a text, with or without the tokenizer's special tokens.
    virtual std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens) const = 0;
    std::vector<std::int64_t> operator()(std::string_view text, bool addSpecialTokens) const {
        return encode(text, addSpecialTokens);
    }

    // The text of a list of ids, special tokens kept. Bytes that do not form
    // valid UTF-8 (a character whose bytes are spread over several ids of
    // which only the first are given) come out as U+FFFD. Does not fail.
    virtual std::string decode(const std::vector<std::int64_t>& tokens) const = 0;

    // The same, leaving out the ids of special tokens on request.
    virtual std::string decode(const std::vector<std::int64_t>& tokens, bool skipSpecialTokens) const = 0;

    // The id that the tokenizer's model gives a token text; for a text the
    // model does not know, the unknown token's id when the tokenizer has one,
    // and nothing otherwise.
    virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
    // convertTokenToId() of each token, in order.
    std::vector<std::optional<std::int64_t>> convertTokensToIds(const std::vector<std::string>& tokens) const {
        std::vector<std::optional<std::int64_t>> ids;
        ids.reserve(tokens.size());
        for (const std::string& token : tokens) ids.push_back(convertTokenToId(token));
        return ids;
    }

    // The token text of an id, or nothing when the id is not in the vocabulary.
    virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;
    // convertIdToToken() of each id, in order.
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<std::int64_t>& ids) const {
        std::vector<std::optional<std::string>> tokens;
        tokens.reserve(ids.size());
        for (const std::int64_t id : ids) tokens.push_back(convertIdToToken(id));
        return tokens;
    }

    // The model's special tokens and their ids, when it has them.
    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::int64_t> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::int64_t> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<std::int64_t> unknownTokenId() const = 0;

    // Whether the tokenizer carries a chat template.
    virtual bool hasChatTemplate() const { return false; }

    // The ids of a conversation rendered through a chat template: the
    // template chosen by `chatTemplate` (or the configuration's), rendered
    // with the messages, the generation-prompt flag, the tools when given,
    // the extra context and the configuration's special tokens, and encoded
    // without added special tokens (the template writes its own). With
    // `truncation`, at most the smaller of `maxLength` and the model's
    // maximum length ids are kept. Throws TokenizerError (missingChatTemplate,
    // chatTemplate) and the template language's errors. A tokenizer without
    // chat-template support has no template.
    virtual std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                        const std::optional<ChatTemplateArgument>& chatTemplate,
                                                        bool addGenerationPrompt, bool truncation,
                                                        std::optional<std::int64_t> maxLength,
                                                        const std::optional<std::vector<ToolSpecification>>& tools,
                                                        const std::optional<ChatContext>& additionalContext) const {
        (void)messages, (void)chatTemplate, (void)addGenerationPrompt, (void)truncation, (void)maxLength,
            (void)tools, (void)additionalContext;
        throw TokenizerError::missingChatTemplate();
    }

    // Short forms: no template argument means the configuration's; the
    // generation prompt is on; no truncation.
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                const std::optional<ChatTemplateArgument>& chatTemplate,
                                                bool addGenerationPrompt, bool truncation,
                                                std::optional<std::int64_t> maxLength,
                                                const std::optional<std::vector<ToolSpecification>>& tools) const {
        return applyChatTemplate(messages, chatTemplate, addGenerationPrompt, truncation, maxLength, tools,
                                 std::nullopt);
    }
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages) const {
        return applyChatTemplate(messages, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt);
    }
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                const std::optional<std::vector<ToolSpecification>>& tools) const {
        return applyChatTemplate(messages, std::nullopt, true, false, std::nullopt, tools, std::nullopt);
    }
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                const std::optional<std::vector<ToolSpecification>>& tools,
                                                const std::optional<ChatContext>& additionalContext) const {
        return applyChatTemplate(messages, std::nullopt, true, false, std::nullopt, tools, additionalContext);
    }
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                const ChatTemplateArgument& chatTemplate) const {
        return applyChatTemplate(messages, chatTemplate, true, false, std::nullopt, std::nullopt, std::nullopt);
    }
    std::vector<std::int64_t> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                                const std::string& chatTemplate) const {
        return applyChatTemplate(messages, ChatTemplateArgument::literal(chatTemplate));
    }
};

}  // namespace tokenizers
