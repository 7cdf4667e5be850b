// Encoding goes straight from text to ids, piece by piece, when the
// post-processor only puts fixed tokens around the text; otherwise it goes
// through token texts. Both ways must give the same ids.

#include <gtest/gtest.h>

#include "Tokenizers/AutoTokenizer.h"
#include "tests/Tokenizers/FixtureTokenizers.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers::testing {
namespace {

std::vector<TokenId> throughTokenTexts(const PreTrainedTokenizer& tokenizer, std::string_view text, bool addSpecial) {
    std::vector<TokenId> ids;
    for (const std::string& token : tokenizer.postProcess(tokenizer.tokenize(text), addSpecial)) {
        if (const std::optional<TokenId> id = tokenizer.convertTokenToId(token)) ids.push_back(*id);
    }
    return ids;
}

// The fixture's tokenizer, with its post-processor section replaced by `json`
// unless that is empty.
std::unique_ptr<PreTrainedTokenizer> withPostProcessor(const FixtureConfigs& fixture, const std::string& json) {
    if (json.empty()) return AutoTokenizer::from(fixture.tokenizerConfig, fixture.tokenizerData, true);
    hub::Config::Dictionary data = *fixture.tokenizerData.dictionary();
    data.insert_or_assign(hub::BinaryDistinctString("post_processor"), section(json));
    return AutoTokenizer::from(fixture.tokenizerConfig, hub::Config(std::move(data)), true);
}

const std::vector<std::string>& variedLines() {
    static const std::vector<std::string> lines{
        "",
        "   ",
        "  Hello   world  ",
        "<extra_id_0> ok</s>",
        "a<extra_id_1><extra_id_2>b ",
        "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x8A x \xF0\x9F\x8E\x89 \xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80",
        std::string(13, '-') + " " + std::string(16, '-'),
        "x\xE2\x80\x8D\xEF\xB8\x8F y xe\xCC\x81\xCC\x82\xCC\x83y",
        "Caf\xC3\xA9 na\xC3\xAFve\r\nnew line\ttab \xEF\xBC\xA1 <unk> <pad>",
        "<|endoftext|>It's [CLS] don't  <s>[UNK]</s>\n\n  <|en|><|transcribe|> 12,345.67 \xFF\xFE",
    };
    return lines;
}

// Every fixture family with its own pipeline: byte-pair models, WordPiece
// and Unigram, with and without a normalizer and added tokens.
TEST(EncodeIds, SameIdsAsThroughTokenTextsInEveryFamily) {
    for (const char* family : {"gpt2", "whisper-multilingual", "whisper-english", "roberta", "bert-uncased", "minilm",
                               "t5", "llama", "mistral", "phi-3"}) {
        const auto tokenizer = fixtureTokenizer(family);
        for (const std::string& line : variedLines()) {
            for (const bool addSpecial : {false, true}) {
                EXPECT_EQ(tokenizer->encode(line, addSpecial), throughTokenTexts(*tokenizer, line, addSpecial))
                    << family << ": " << line << " " << addSpecial;
            }
        }
    }
}

TEST(EncodeIds, SameIdsAsThroughTokenTexts) {
    const FixtureConfigs t5 = loadFixture("t5");
    const std::string eos = R"({"SpecialToken": {"id": "</s>", "type_id": 0}})";
    const std::string pad = R"({"SpecialToken": {"id": "<pad>", "type_id": 0}})";
    const std::string a = R"({"Sequence": {"id": "A", "type_id": 0}})";
    const std::string processors[] = {
        // The fixture's own: the text, then "</s>".
        "",
        "null",
        R"({"type": "BertProcessing", "sep": ["</s>", 1], "cls": ["<pad>", 0]})",
        // Trimming changes the tokens: through token texts.
        R"({"type": "RobertaProcessing", "sep": ["</s>", 1], "cls": ["<pad>", 0]})",
        R"({"type": "RobertaProcessing", "sep": ["</s>", 1], "cls": ["<pad>", 0], "trim_offset": false})",
        // Wrappings nest: "<pad>" "</s>" text "</s>" "<pad>"... in order.
        R"({"type": "Sequence", "processors": [{"type": "TemplateProcessing", "single": [)" + pad + "," + a + "," +
            eos + R"(], "pair": []}, {"type": "BertProcessing", "sep": ["<pad>", 0], "cls": ["</s>", 1]}]})",
        // The text twice, or not at all: through token texts.
        R"({"type": "TemplateProcessing", "single": [)" + a + "," + eos + "," + a + R"(], "pair": []})",
        R"({"type": "TemplateProcessing", "single": [)" + eos + R"(], "pair": []})",
        // A special token the vocabulary lacks.
        R"({"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<nope>", "type_id": 0}},)" + a +
            R"(], "pair": []})",
    };
    for (const std::string& processor : processors) {
        const auto tokenizer = withPostProcessor(t5, processor);
        for (const std::string& line : variedLines()) {
            for (const bool addSpecial : {false, true}) {
                EXPECT_EQ(tokenizer->encode(line, addSpecial), throughTokenTexts(*tokenizer, line, addSpecial))
                    << processor << "\n" << line << " " << addSpecial;
            }
        }
    }
}

}  // namespace
}  // namespace tokenizers::testing
