// Chat templates on the pre-trained tokenizer: choosing the template, the
// cache of compiled templates, the render context, rendering and encoding.

#include <algorithm>
#include <unordered_map>

#include "Tokenizers/ChatTemplateCache.h"
#include "Tokenizers/ConfigJinjaValue.h"
#include "Tokenizers/PreTrainedTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "template/front/JinjaError.h"
#include "template/runtime/Template.h"

namespace tokenizers {

// The lock is released while compiling, so two threads can compile the same source at once. The
// later store is then dropped: try_emplace leaves the entry already there and returns it, and both
// callers share one template. The same holds when the constructor throws, because the lock is
// taken again only after the compile has succeeded.
std::shared_ptr<const jinja::Template> ChatTemplateCache::compiled(const std::string& source) {
    {
        const std::lock_guard guard(lock_);
        if (const auto found = templates_.find(source); found != templates_.end()) return found->second;
    }
    auto fresh = std::make_shared<const jinja::Template>(source, jinja::Template::Options{false, false});
    const std::lock_guard guard(lock_);
    return templates_.try_emplace(source, std::move(fresh)).first->second;
}

std::size_t ChatTemplateCache::size() const {
    const std::lock_guard guard(lock_);
    return templates_.size();
}

namespace {

// The configuration keys whose values the template sees as special tokens.
constexpr const char* kSpecialTokenAttributes[] = {"bos_token", "eos_token", "unk_token", "sep_token",
                                                   "pad_token", "cls_token", "mask_token",
                                                   "additional_special_tokens"};

// The error quotes the requested name. The source is returned as a copy, because the map is local
// to templateSource.
std::string namedTemplate(const std::unordered_map<std::string, std::string>& named, const std::string& name) {
    const auto found = named.find(name);
    if (found == named.end()) {
        throw TokenizerError::chatTemplate("No chat template named \"" + name + "\" was found in the tokenizer config");
    }
    return found->second;
}

// The template is chosen in this order. A literal argument is used as it stands. A config string
// is the only template, and a named argument is then ignored. Otherwise the config must be an
// array of entries with a name and a template. From it come the named argument, which must exist,
// then "tool_use" when tools are given, then "default". If none of these applies, the chat
// template is reported missing.
std::string templateSource(const hub::Config& tokenizerConfig, const std::optional<ChatTemplateArgument>& chatTemplate,
                           const std::optional<std::vector<ToolSpecification>>& tools) {
    if (chatTemplate && chatTemplate->kind() == ChatTemplateArgument::Kind::literal) return chatTemplate->text();
    const hub::Config configured = tokenizerConfig["chatTemplate"];
    if (const auto source = configured.string()) return *source;
    const hub::Config::Array* entries = configured.array();
    if (!entries) throw TokenizerError::missingChatTemplate();
    std::unordered_map<std::string, std::string> named;
    // An entry without a string name or a string template is skipped. When a name is listed twice,
    // try_emplace keeps the first entry.
    for (const hub::Config& entry : *entries) {
        const auto name = entry["name"].string();
        const auto source = entry["template"].string();
        if (name && source) named.try_emplace(*name, *source);
    }
    if (chatTemplate) return namedTemplate(named, chatTemplate->text());
    // An empty tools list counts as no tools, so it never selects "tool_use".
    if (tools && !tools->empty() && named.contains("tool_use")) return named.at("tool_use");
    if (named.contains("default")) return named.at("default");
    throw TokenizerError::missingChatTemplate();
}

bool isText(const hub::Config& value) { return value.kind() == hub::Config::Kind::string; }

// A special token as the template sees it: its text, the texts of a list
// (other entries left out), or the "content" text of an added-token entry.
std::optional<jinja::Value> specialTokenValue(const hub::Config& value) {
    // When no value comes back, the key is left out of the context, so the template sees it as
    // undefined. Integers, booleans, floats and tokens throw a runtime error of the template
    // language.
    switch (value.kind()) {
        case hub::Config::Kind::null: return std::nullopt;
        case hub::Config::Kind::string: return jinjaValue(value);
        case hub::Config::Kind::array: {
            jinja::ValueList texts;
            for (const hub::Config& element : *value.array()) {
                if (isText(element)) texts.push_back(jinjaValue(element));
            }
            return jinja::Value(std::move(texts));
        }
        case hub::Config::Kind::dictionary: {
            if (const hub::Config content = value["content"]; isText(content)) return jinjaValue(content);
            return std::nullopt;
        }
        default:
            throw jinja::JinjaError::runtime("Cannot convert value of type Optional<Any> to Jinja Value");
    }
}

// Each map is converted with Value::fromAny, and the order of the list is kept.
jinja::Value convertedList(const std::vector<std::map<std::string, std::any>>& maps) {
    jinja::ValueList items;
    items.reserve(maps.size());
    for (const auto& map : maps) items.push_back(jinja::Value::fromAny(map));
    return jinja::Value(std::move(items));
}

// Keys are assigned in a fixed order: messages, add_generation_prompt, tools, additional context,
// then special tokens. An additional-context key can therefore replace "messages" or "tools". A
// special token that has a value replaces an additional-context key of the same name.
jinja::Variables renderContext(const hub::Config& tokenizerConfig, const std::vector<ChatMessage>& messages,
                               bool addGenerationPrompt, const std::optional<std::vector<ToolSpecification>>& tools,
                               const std::optional<ChatContext>& additionalContext) {
    jinja::Variables context;
    context["messages"] = convertedList(messages);
    context["add_generation_prompt"] = jinja::Value(addGenerationPrompt);
    // Absent tools leave "tools" unset, which is not the same as an empty list.
    if (tools) context["tools"] = convertedList(*tools);
    if (additionalContext) {
        for (const auto& [key, value] : *additionalContext) context[key] = jinja::Value::fromAny(value);
    }
    if (const hub::Config::Dictionary* entries = tokenizerConfig.dictionary()) {
        for (const char* name : kSpecialTokenAttributes) {
            const auto found = entries->find(hub::BinaryDistinctString(name));
            if (found == entries->end()) continue;
            if (auto value = specialTokenValue(found->second)) context[name] = std::move(*value);
        }
    }
    return context;
}

// Zero passes, and later gives an empty result.
void checkLength(std::int64_t length, const char* what) {
    if (length < 0) {
        throw TokenizerError::chatTemplate(std::string(what) + " must not be negative (" + std::to_string(length) + ")");
    }
}

}  // namespace

// The method chooses the source, compiles it through the shared cache, renders it with the
// context, and encodes the output. With truncation on, the limit is the smaller of modelMaxLength
// and the requested length. The requested length defaults to the number of ids. For example, 120
// ids with maxLength 100 and modelMaxLength 64 keep 64. With neither value set, all ids are kept.
std::vector<TokenId> PreTrainedTokenizer::applyChatTemplate(
    const std::vector<ChatMessage>& messages, const std::optional<ChatTemplateArgument>& chatTemplate,
    bool addGenerationPrompt, bool truncation, std::optional<std::int64_t> maxLength,
    const std::optional<std::vector<ToolSpecification>>& tools, const std::optional<ChatContext>& additionalContext) const {
    const std::string source = templateSource(tokenizerConfig_, chatTemplate, tools);
    const std::shared_ptr<const jinja::Template> compiled = chatTemplates_->compiled(source);
    const std::string rendered =
        compiled->render(renderContext(tokenizerConfig_, messages, addGenerationPrompt, tools, additionalContext));
    std::vector<TokenId> ids = encode(rendered, false);
    if (!truncation) return ids;
    // The length checks run only when truncation is on, and only after rendering and encoding.
    // With truncation off, a negative maxLength is never reported.
    if (maxLength) checkLength(*maxLength, "maxLength");
    const std::int64_t requested = maxLength.value_or(static_cast<std::int64_t>(ids.size()));
    const std::optional<std::int64_t> modelMaximum = tokenizerConfig_["modelMaxLength"].integer();
    if (modelMaximum) checkLength(*modelMaximum, "model_max_length");
    const std::int64_t limit = std::min(modelMaximum.value_or(requested), requested);
    if (limit < static_cast<std::int64_t>(ids.size())) ids.resize(static_cast<std::size_t>(limit));
    return ids;
}

}  // namespace tokenizers
