/*
 * Tests the post-processor factory's errors, the tokens each processor kind puts around one text
 * or a pair, and the wrapping each processor reports. When a processor reports a wrapping,
 * Wrapping checks it against a real postProcess call, so the reported form must agree with the
 * actual output.
 */
#include "Tokenizers/PostProcessor.h"

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using testing::section;

// pair stays nullopt for a single text; addSpecialTokens defaults to true, as most cases expect.
Tokens processed(const std::string& json, Tokens tokens, std::optional<Tokens> pair, bool addSpecialTokens = true) {
    auto processor = PostProcessorFactory::fromConfig(section(json));
    EXPECT_NE(processor, nullptr) << json;
    return processor ? processor->postProcess(std::move(tokens), pair, addSpecialTokens) : Tokens{};
}

std::string failure(const std::string& json) { return testing::configurationFailure(PostProcessorFactory::fromConfig, json); }

// The single form wraps A in "<s>" and "</s>". The pair form puts only "</s>" between A and B,
// with no "<s>", and gives B type_id 1.
constexpr const char* kTemplate = R"({"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "</s>", "type_id": 0}}],
    "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}},
             {"Sequence": {"id": "B", "type_id": 1}}]})";
constexpr const char* kBert = R"({"type": "BertProcessing", "sep": ["[SEP]", 102], "cls": ["[CLS]", 101]})";
constexpr const char* kRoberta = R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]})";

TEST(PostProcessors, FactoryErrors) {
    EXPECT_EQ(failure(R"({"type": ""})"), "Unsupported PostProcessor type: ");
    EXPECT_EQ(failure(R"({"type": "RobertaProcessingX"})"), "Unsupported PostProcessor type: RobertaProcessingX");
    EXPECT_EQ(failure(R"({"type": "TemplateProcessing", "pair": []})"), "Missing `single` processor configuration");
    EXPECT_EQ(failure(R"({"type": "TemplateProcessing", "single": []})"), "Missing `pair` processor configuration");
    EXPECT_EQ(failure(R"({"type": "BertProcessing", "cls": ["[CLS]", 1]})"), "Missing `sep` processor configuration");
    // With the id first and the token second, sep counts as missing, so each pair must be [token,
    // id] in that order.
    EXPECT_EQ(failure(R"({"type": "RobertaProcessing", "sep": [2, "</s>"], "cls": ["<s>", 0]})"),
              "Missing `sep` processor configuration");
    EXPECT_EQ(failure(R"({"type": "RobertaProcessing", "sep": ["</s>", 2]})"), "Missing `cls` processor configuration");
    EXPECT_EQ(failure(R"({"type": "Sequence"})"), "Missing `processors` configuration");
    EXPECT_EQ(failure(R"({"type": "Sequence", "processors": [{"type": "Nope"}]})"), "Unsupported PostProcessor type: Nope");
    // An empty object yields no processor rather than an error.
    EXPECT_EQ(PostProcessorFactory::fromConfig(section("{}")), nullptr);
}

TEST(PostProcessors, Kinds) {
    EXPECT_EQ(processed(kTemplate, {"a", "b"}, std::nullopt), (Tokens{"<s>", "a", "b", "</s>"}));
    EXPECT_EQ(processed(kTemplate, {"a", "b"}, std::nullopt, false), (Tokens{"a", "b"}));
    EXPECT_EQ(processed(kTemplate, {"a"}, Tokens{"b"}), (Tokens{"a", "</s>", "b"}));
    // An empty single template drops the text itself and returns no tokens.
    EXPECT_EQ(processed(R"({"type": "TemplateProcessing", "single": [], "pair": []})", {"a"}, std::nullopt), Tokens{});
    EXPECT_EQ(processed(kBert, {"a"}, Tokens{"b"}), (Tokens{"[CLS]", "a", "[SEP]", "b", "[SEP]"}));
    // An empty second sequence gives the same tokens as a single text.
    EXPECT_EQ(processed(kBert, {"a"}, Tokens{}), (Tokens{"[CLS]", "a", "[SEP]"}));
    EXPECT_EQ(processed(kBert, {"a"}, Tokens{"b"}, false), (Tokens{"a", "b"}));
    // Unlike BertProcessing, RobertaProcessing still adds its tokens when addSpecialTokens is
    // false, and the pair gets "</s>" twice between the texts.
    EXPECT_EQ(processed(kRoberta, {"a"}, Tokens{"b"}, false), (Tokens{"<s>", "a", "</s>", "</s>", "b", "</s>"}));
    // With default settings, "   a  " is trimmed to " a "; with add_prefix_space false, the next
    // case trims " a " to "a".
    EXPECT_EQ(processed(kRoberta, {"   a  "}, std::nullopt), (Tokens{"<s>", " a ", "</s>"}));
    EXPECT_EQ(processed(R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "add_prefix_space": false})",
                        {" a "}, std::nullopt),
              (Tokens{"<s>", "a", "</s>"}));
    // ByteLevel returns only the first text and drops the pair.
    EXPECT_EQ(processed(R"({"type": "ByteLevel"})", {"a"}, Tokens{"b"}), (Tokens{"a"}));
    const std::string sequence =
        std::string(R"({"type": "Sequence", "processors": [{"type": "ByteLevel"}, )") + kTemplate + "]}";
    // ByteLevel drops the pair first, so the template then applies its single form.
    EXPECT_EQ(processed(sequence, {"a"}, Tokens{"b"}), (Tokens{"<s>", "a", "</s>"}));
}

// Which post-processors only put fixed tokens around a single text: encoding
// skips the token texts for those alone.
TEST(PostProcessors, Wrapping) {
    // The template runs first and BertProcessing second, so Bert's tokens end up outermost:
    // "[CLS]" before "<s>", and "[SEP]" after "</s>".
    const std::string sequence = std::string(R"({"type": "Sequence", "processors": [)") + kTemplate + "," + kBert + "]}";
    struct Case {
        std::string json;
        bool addSpecialTokens;
        std::optional<Wrapping> expected;
    };
    // nullopt is expected wherever the output is not the text between fixed tokens: an empty
    // single template, a template that repeats the sequence, and RobertaProcessing with its
    // default trimming, even behind ByteLevel. An empty Wrapping means the text passes through
    // unchanged.
    const Case cases[] = {
        {kTemplate, true, Wrapping{{"<s>"}, {"</s>"}}},
        {kTemplate, false, Wrapping{}},
        {R"({"type": "TemplateProcessing", "single": [], "pair": []})", true, std::nullopt},
        {R"({"type": "TemplateProcessing", "single": [{"Sequence": {"id": "A"}}, {"Sequence": {"id": "A"}}],
             "pair": []})",
         false, std::nullopt},
        {kBert, true, Wrapping{{"[CLS]"}, {"[SEP]"}}},
        {kBert, false, Wrapping{}},
        // Trimming may change the tokens themselves.
        {kRoberta, true, std::nullopt},
        {R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "trim_offset": false})", false,
         Wrapping{{"<s>"}, {"</s>"}}},
        {R"({"type": "ByteLevel"})", true, Wrapping{}},
        {sequence, true, Wrapping{{"[CLS]", "<s>"}, {"</s>", "[SEP]"}}},
        {std::string(R"({"type": "Sequence", "processors": [{"type": "ByteLevel"}, )") + kRoberta + "]}", true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto processor = PostProcessorFactory::fromConfig(section(c.json));
        ASSERT_NE(processor, nullptr) << c.json;
        const std::optional<Wrapping> wrapping = processor->wrapping(c.addSpecialTokens);
        ASSERT_EQ(wrapping.has_value(), c.expected.has_value()) << c.json;
        // Only a reported wrapping can be checked against the real output; a processor that
        // reports none is not checked against the real output here.
        if (!wrapping) continue;
        EXPECT_EQ(wrapping->before, c.expected->before) << c.json;
        EXPECT_EQ(wrapping->after, c.expected->after) << c.json;
        Tokens wrapped = wrapping->before;
        // " b " keeps its spaces, so any trimming by a processor that reported a wrapping would
        // make the comparison fail.
        wrapped.insert(wrapped.end(), {"a", " b "});
        wrapped.insert(wrapped.end(), wrapping->after.begin(), wrapping->after.end());
        EXPECT_EQ(processor->postProcess({"a", " b "}, std::nullopt, c.addSpecialTokens), wrapped) << c.json;
    }
}

}  // namespace
}  // namespace tokenizers
