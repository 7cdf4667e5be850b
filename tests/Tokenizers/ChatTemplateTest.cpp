// Chat templates on the pre-trained tokenizer: which template is used, what
// the template sees, truncation, the compiled-template cache, and the ids of
// real fixture templates.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/PreTrainedTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "template/front/JinjaError.h"
#include "tests/Tokenizers/FixtureTokenizers.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using testing::section;
using Ids = std::vector<TokenId>;

// GPT-2's byte-level model is lossless, so decoding the ids gives back the
// rendered text.
PreTrainedTokenizer gpt2With(const std::string& config) {
    // Static, so the fixture is loaded once and shared. Each call builds a fresh tokenizer from
    // the given configuration JSON over that same data.
    static const hub::Config data = testing::loadFixture("gpt2").tokenizerData;
    return PreTrainedTokenizer(section(config), data, true);
}

std::string renderedText(const PreTrainedTokenizer& tokenizer, const Ids& ids) { return tokenizer.decode(ids); }

const std::vector<ChatMessage> kConversation{
    {{"role", std::string("user")}, {"content", std::string("Hi there")}},
    {{"role", std::string("assistant")}, {"content", std::string("Hello")}},
};

// Returns the message of any std::exception thrown, or "no error", so the tests can compare exact
// error texts.
std::string failure(const std::function<void()>& apply) {
    try {
        apply();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST(ChatTemplate, ChoosesTheTemplate) {
    // The "default" entry prints whether tools is defined. The last two entries have a non-string
    // name or no template. With one tool, "tool_use" is chosen and gives "T". An empty tool list
    // still picks "default" but makes tools defined ("Dtrue"). No tools at all gives "Dfalse".
    const auto named = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": [
        {"name": "default", "template": "D{{ tools is defined }}"}, {"name": "tool_use", "template": "T"},
        {"name": 5, "template": "bad"}, {"name": "broken"}]})");
    const std::vector<ToolSpecification> oneTool{{{"name", std::string("lookup")}}};
    EXPECT_EQ(renderedText(named, named.applyChatTemplate(kConversation, oneTool)), "T");
    EXPECT_EQ(renderedText(named, named.applyChatTemplate(kConversation, std::vector<ToolSpecification>{})), "Dtrue");
    EXPECT_EQ(renderedText(named, named.applyChatTemplate(kConversation)), "Dfalse");
    EXPECT_EQ(renderedText(named, named.applyChatTemplate(kConversation, ChatTemplateArgument::name("tool_use"))), "T");
    // A plain string is used as template source, not as a name: two messages render "L2".
    EXPECT_EQ(renderedText(named, named.applyChatTemplate(kConversation, std::string("L{{ messages|length }}"))), "L2");
    // The entry without a template is not registered, so asking for "broken" by name fails.
    EXPECT_EQ(failure([&] { named.applyChatTemplate(kConversation, ChatTemplateArgument::name("broken")); }),
              "Chat template error: No chat template named \"broken\" was found in the tokenizer config");

    // With only "tool_use" there is no default, so a call without tools has no template to use.
    const auto toolOnly = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": [
        {"name": "tool_use", "template": "T"}]})");
    EXPECT_EQ(renderedText(toolOnly, toolOnly.applyChatTemplate(kConversation, oneTool)), "T");
    EXPECT_EQ(failure([&] { toolOnly.applyChatTemplate(kConversation); }),
              "This tokenizer does not have a chat template, and no template was passed.");

    // A single template is used whatever name is asked for.
    const auto single = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": "S"})");
    // The single template is used even though the name "x" is asked for.
    EXPECT_EQ(renderedText(single, single.applyChatTemplate(kConversation, ChatTemplateArgument::name("x"))), "S");

    // A chat_template that is neither a string nor a list counts as absent. A literal template
    // still works.
    const auto none = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": 3})");
    EXPECT_EQ(failure([&] { none.applyChatTemplate(kConversation); }),
              "This tokenizer does not have a chat template, and no template was passed.");
    EXPECT_EQ(renderedText(none, none.applyChatTemplate(kConversation, std::string("lit"))), "lit");
}

TEST(ChatTemplate, ContextHoldsTheConversationAndSpecialTokens) {
    const std::string show =
        "{{ add_generation_prompt }}|{{ bos_token }}|{{ eos_token is defined }}|{{ additional_special_tokens }}|"
        "{{ messages[0].content }}|{{ tools|length }}|{{ extra }}";
    // The object bos_token renders as its content, and the null eos_token leaves eos_token
    // undefined. The list entry given as an object ("<b>") is left out, so the template sees
    // ['<a>', '<c>'].
    const auto tokenizer = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer",
        "bos_token": {"__type": "AddedToken", "content": "<s>"}, "eos_token": null,
        "additional_special_tokens": ["<a>", {"content": "<b>"}, "<c>"], "unrelated": 5})");
    const std::vector<ToolSpecification> tools{{{"n", std::int64_t{1}}}, {{"n", 2.5}}};
    // Passes add_generation_prompt false, no truncation and no maximum, two tools, and the given
    // extra context.
    const auto full = [&](const std::optional<ChatContext>& extra) {
        return renderedText(tokenizer, tokenizer.applyChatTemplate(kConversation, ChatTemplateArgument::literal(show),
                                                                   false, false, std::nullopt, tools, extra));
    };
    EXPECT_EQ(full(std::nullopt), "false|<s>|false|['<a>', '<c>']|Hi there|2|");
    // Keys of the extra context are added ("extra") and override built-in ones ("messages").
    const ChatContext replacing{
        {"extra", std::vector<std::any>{std::int64_t{1}, true}},
        {"messages", std::vector<std::any>{ChatMessage{{"content", std::string("replaced")}}}}};
    EXPECT_EQ(full(replacing), "false|<s>|false|['<a>', '<c>']|replaced|2|[1, true]");
    // The short form passes add_generation_prompt true and no tools, so tools|length renders 0.
    EXPECT_EQ(renderedText(tokenizer, tokenizer.applyChatTemplate(kConversation, show)),
              "true|<s>|false|['<a>', '<c>']|Hi there|0|");

    // A numeric pad_token cannot become a template value, and the whole call fails.
    const auto numeric = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "pad_token": 0})");
    EXPECT_EQ(failure([&] { numeric.applyChatTemplate(kConversation, show); }),
              "Runtime error: Cannot convert value of type Optional<Any> to Jinja Value");
    const std::vector<ChatMessage> unconvertible{{{"content", std::any(std::vector<int>{1})}}};
    EXPECT_THROW(tokenizer.applyChatTemplate(unconvertible, show), jinja::JinjaError);
}

TEST(ChatTemplate, TruncatesToTheSmallerMaximum) {
    const auto tokenizer = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "model_max_length": 5})");
    const std::string source = "one two three four five six seven eight nine ten eleven twelve";
    // The literal source ignores the messages, so the rendered text is always the twelve words and
    // gives twelve ids.
    const auto apply = [&](bool truncation, std::optional<std::int64_t> maxLength) {
        return tokenizer.applyChatTemplate(kConversation, ChatTemplateArgument::literal(source), true, truncation,
                                           maxLength, std::nullopt);
    };
    // With truncation off, maxLength 3 is ignored.
    const Ids all = apply(false, 3);
    EXPECT_EQ(all, tokenizer.encode(source, false));
    EXPECT_EQ(all.size(), 12u);
    // With truncation on, the limit is the smaller of maxLength and model_max_length: min(10, 5) =
    // 5, min(3, 5) = 3, no maxLength gives 5, and 0 gives no ids.
    EXPECT_EQ(apply(true, 10), Ids(all.begin(), all.begin() + 5));
    EXPECT_EQ(apply(true, 3), Ids(all.begin(), all.begin() + 3));
    EXPECT_EQ(apply(true, std::nullopt), Ids(all.begin(), all.begin() + 5));
    EXPECT_EQ(apply(true, 0), Ids{});
    // A negative maxLength is only rejected when truncation is on.
    EXPECT_EQ(apply(false, -1), all);
    EXPECT_EQ(failure([&] { apply(true, -1); }), "Chat template error: maxLength must not be negative (-1)");
    // A negative model_max_length fails even when maxLength 4 is valid.
    const auto negative = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "model_max_length": -2})");
    EXPECT_EQ(failure([&] {
                  negative.applyChatTemplate(kConversation, ChatTemplateArgument::literal("x"), true, true, 4,
                                             std::nullopt);
              }),
              "Chat template error: model_max_length must not be negative (-2)");
}

// The cache is keyed by source text: the configured template and an identical literal share one
// entry. A source that fails to compile throws on every attempt and adds no entry.
TEST(ChatTemplate, CompilesEachSourceOnceAndNeverCachesFailures) {
    const auto tokenizer = gpt2With(R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": "a{{ 1 }}"})");
    tokenizer.applyChatTemplate(kConversation);
    tokenizer.applyChatTemplate(kConversation, std::string("a{{ 1 }}"));
    EXPECT_EQ(tokenizer.compiledChatTemplateCount(), 1u);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(tokenizer.applyChatTemplate(kConversation, std::string("{% if %}")), jinja::JinjaError);
    }
    EXPECT_EQ(tokenizer.compiledChatTemplateCount(), 1u);
}

// The fixture tokenizers' own templates give the ids of the text an
// independent engine rendered, encoded without added special tokens.
TEST(ChatTemplate, FixtureTemplatesGiveTheIdsOfTheReferenceText) {
    std::ifstream in(std::string(VELMORAND_TEST_DATA_DIR) + "/template/chat-renders/reference-renders.json");
    const auto reference = nlohmann::json::parse(in);
    // Only these two reference templates have fixture tokenizers. Cases for any other template are
    // skipped.
    const std::map<std::string, std::string> families{{"llama/mistral-7b-instruct-v0.3", "mistral"},
                                                      {"llama/phi-3-mini-128k-instruct", "phi-3"}};
    int checked = 0;
    for (const auto& item : reference.at("cases")) {
        const auto family = families.find(item.at("template").get<std::string>());
        if (family == families.end()) continue;
        SCOPED_TRACE(family->first + " / " + item.at("case").get<std::string>());
        const auto tokenizer = testing::fixtureTokenizer(family->second);
        const auto& context = item.at("context");
        std::vector<ChatMessage> messages;
        for (const auto& message : context.at("messages")) {
            messages.push_back({{"role", message.at("role").get<std::string>()},
                                {"content", message.at("content").get<std::string>()}});
        }
        // No template argument is passed, so the tokenizer's own template is used, with no
        // truncation.
        const Ids ids = tokenizer->applyChatTemplate(messages, std::nullopt,
                                                     context.at("add_generation_prompt").get<bool>(), false,
                                                     std::nullopt, std::nullopt);
        EXPECT_EQ(ids, tokenizer->encode(item.at("output").get<std::string>(), false));
        ++checked;
    }
    // Exactly four cases must match, so a reference case that was dropped or renamed fails the
    // test.
    EXPECT_EQ(checked, 4);
}

TEST(ChatTemplate, RendersFromManyThreadsAtOnce) {
    const auto configs = testing::loadFixture("phi-3");
    // Built here rather than taken from the fixture helper, so its compiled-template count
    // reflects only the calls in this test.
    const auto fresh = AutoTokenizer::from(configs.tokenizerConfig, configs.tokenizerData, true);
    const Ids expected = testing::fixtureTokenizer("phi-3")->applyChatTemplate(kConversation);
    std::vector<std::thread> threads;
    // Atomic, because all six threads may increment it at once.
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (fresh->applyChatTemplate(kConversation) != expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // After 120 concurrent renders of the same template, the cache still holds exactly one
    // compiled entry.
    EXPECT_EQ(fresh->compiledChatTemplateCount(), 1u);
}

}  // namespace
}  // namespace tokenizers
