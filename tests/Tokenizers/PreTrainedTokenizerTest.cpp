/*
 * Tests a tokenizer assembled from two JSON sections: a configuration that names the tokenizer
 * class and switches, and tokenizer data with added tokens, optional stages and a model. Text is
 * first cut at added tokens. Each remaining section then passes through the normalizer, the
 * pre-tokenizer and the model, and decoding joins pieces and cleans up spacing. The helpers build
 * a fixed letter vocabulary, construct the tokenizer directly or through AutoTokenizer, and turn
 * construction failures into their messages. Further tests cover choosing a model by class name,
 * errors for malformed data, and the Llama variant's post-processor and legacy switch.
 */
#include "Tokenizers/PreTrainedTokenizer.h"

#include <random>

#include <gtest/gtest.h>

#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/BPETokenizer.h"
#include "Tokenizers/BertTokenizer.h"
#include "Tokenizers/UnigramTokenizer.h"
#include "Tokenizers/LlamaPreTrainedTokenizer.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using testing::section;
using Tokens = std::vector<std::string>;
using Ids = std::vector<TokenId>;

// A byte-pair model over single letters (no merges) with the given added
// tokens and stages.
std::string data(const std::string& addedTokens, const std::string& stages = "") {
    // The stages argument must be a complete `"key": value` fragment; a comma is added only when
    // it is non-empty. With an empty merge list the byte-pair model yields single letters, so
    // "ab", "abc" and "ABC" come out whole only when an added token produces them.
    return R"({"added_tokens": )" + addedTokens + (stages.empty() ? "" : ", " + stages) +
           R"(, "model": {"vocab": {"<unk>": 0, "a": 1, "b": 2, "c": 3, "d": 4, "\u2581": 5, "ab": 6, " ": 7,
               "[x]": 8, "abc": 9, "ABC": 10, "h": 11}, "merges": []}})";
}

// Passes true, unlike the lenient construction in ModelChoiceByClassName, which warns and falls
// back to BPE for an unregistered class. GPT2Tokenizer selects the byte-pair model.
PreTrainedTokenizer make(const std::string& json, const std::string& config = R"({"tokenizer_class": "GPT2Tokenizer"})") {
    return PreTrainedTokenizer(section(config), section(json), true);
}

// Goes through the AutoTokenizer factory and catches any std::exception, so both configuration and
// vocabulary errors show up as their message text.
std::string error(const std::string& config, const std::string& json = data("[]")) {
    try {
        AutoTokenizer::from(section(config), section(json), true);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(PreTrainedTokenizer, AddedTokensSplitLongestFirstStably) {
    // "ab" and "abc" both match at position 0 of "abcd". The longer "abc" is taken, leaving "d"
    // for the model.
    const auto t = make(data(R"([{"id": 6, "content": "ab"}, {"id": 9, "content": "abc"}])"));
    EXPECT_EQ(t.tokenize("abcd"), (Tokens{"abc", "d"}));
    EXPECT_EQ(t.tokenize("abd"), (Tokens{"ab", "d"}));
    // An empty text yields no sections and so no tokens.
    EXPECT_EQ(t.tokenize(""), Tokens{});
    // Equal lengths keep the file order: "bc" before "ab" wins at "abc"?
    // No: the leftmost match wins first, whatever its alternative.
    const auto equal = make(data(R"([{"id": 2, "content": "bc"}, {"id": 6, "content": "ab"}])"));
    // "bc" would match at position 1, but "ab" matches at position 0 first. That leaves "c" alone,
    // whatever the order of entries in the file.
    EXPECT_EQ(equal.tokenize("abc"), (Tokens{"ab", "c"}));
}

TEST(PreTrainedTokenizer, LstripSwallowsBlanksAndSectionsBypassTheNormalizer) {
    // Blanks become "▁" so that the model keeps them visible.
    const std::string blanks = R"("normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"})";
    const std::string meta = "\xE2\x96\x81";
    // lstrip removes the three blanks before "[x]" before normalization, so no "▁" pieces appear
    // between "b" and "[x]".
    const auto strip = make(data(R"([{"id": 8, "content": "[x]", "lstrip": true}])", blanks));
    EXPECT_EQ(strip.tokenize("ab   [x]"), (Tokens{"a", "b", "[x]"}));
    const auto keep = make(data(R"([{"id": 8, "content": "[x]"}])", blanks));
    // Without lstrip the three blanks stay in the section "ab   ". The normalizer turns each into
    // "▁" (id 5), and with no merges each is its own token.
    EXPECT_EQ(keep.tokenize("ab   [x]"), (Tokens{"a", "b", meta, meta, meta, "[x]"}));
    const auto rstrip = make(data(R"([{"id": 8, "content": "[x]", "rstrip": true}])", blanks));
    // rstrip removes the blanks after the added token, so the following section starts at "a".
    EXPECT_EQ(rstrip.tokenize("[x]  ab"), (Tokens{"[x]", "a", "b"}));
    const std::string lowercase = R"("normalizer": {"type": "Lowercase"})";
    // A section equal to an added token is not normalized.
    const auto upper = make(data(R"([{"id": 10, "content": "ABC"}])", lowercase));
    // "ABCAB" splits into the section "ABC", which matches the added token and stays upper case,
    // and "AB", which the Lowercase normalizer turns into "a" and "b".
    EXPECT_EQ(upper.tokenize("ABCAB"), (Tokens{"ABC", "a", "b"}));
    // An entry without an id splits, but its section goes through the model.
    const auto noId = make(data(R"([{"content": "ABC"}])", lowercase));
    // The id-less entry still cuts "dABC" into "d" and "ABC". "ABC" is then lowercased and split
    // into letters by the model, because there are no merges.
    EXPECT_EQ(noId.tokenize("dABC"), (Tokens{"d", "a", "b", "c"}));
}

TEST(PreTrainedTokenizer, OnlyTheFirstSectionIsFirst) {
    const std::string metaspace =
        R"("pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true, "prepend_scheme": "first"})";
    const auto t = make(data(R"([{"id": 8, "content": "[x]"}])", metaspace));
    // With prepend_scheme "first" only the first section "a" gets the "▁" prefix. "b", which
    // follows the added token, gets none.
    EXPECT_EQ(t.tokenize("a[x]b"), (Tokens{"\xE2\x96\x81", "a", "[x]", "b"}));
    // Here the added token is the first section, so "b" is the second and gets no prefix.
    EXPECT_EQ(t.tokenize("[x]b"), (Tokens{"[x]", "b"}));
}

TEST(PreTrainedTokenizer, UnknownRunsFuseWithinASection) {
    const std::string config = R"({"tokenizer_class": "GPT2Tokenizer", "unk_token": "<unk>", "fuse_unk": true})";
    // fuse_unk makes consecutive unknown pieces collapse into a single unknown id.
    const auto t = make(data(R"([{"id": 8, "content": "[x]"}])"), config);
    // "é" and "€" fall back to bytes that the vocabulary lacks: unknown.
    EXPECT_EQ(t.encode("a\xC3\xA9\xE2\x82\xAC" "b", false), (Ids{1, 0, 2}));
    // The added token "[x]" starts a new section, so the unknowns before and after it are not
    // fused across it.
    EXPECT_EQ(t.encode("a\xC3\xA9[x]\xC3\xA9", false), (Ids{1, 0, 8, 0}));
    // Without an unknown token, tokens without an id are left out.
    const auto noUnknown = make(data("[]"));
    // Without unk_token the unknown pieces get no id and simply vanish.
    EXPECT_EQ(noUnknown.encode("a\xC3\xA9" "b", false), (Ids{1, 2}));
}

TEST(PreTrainedTokenizer, DecodeSkipsSpecialIdsAndCleansUp) {
    const std::string added = R"([{"id": 8, "content": "[x]", "special": true}, {"id": 6, "content": "ab"}])";
    const auto t = make(data(added));
    // Pieces are joined with no separator. The unknown id 99 adds nothing.
    EXPECT_EQ(t.decode({1, 8, 6, 8, 99}), "a[x]ab[x]");
    // Skipping special ids drops id 8, which is marked special, but keeps the non-special added
    // token "ab".
    EXPECT_EQ(t.decode({1, 8, 6, 8}, true), "aab");
    // Trace: " ' " becomes "'", giving "they 're n't'here"; " n't" becomes "n't", giving "they
    // 'ren't'here"; then " 're" becomes "'re", giving "they'ren't'here".
    EXPECT_EQ(t.cleanUp("Hello , world . I 'm sure they 're n't ' here"), "Hello, world. I'm sure they'ren't'here");
    // Each of the ten replacements, and nothing else.
    const std::pair<const char*, const char*> rules[] = {
        {"a .", "a."},     {"a ?", "a?"},       {"a !", "a!"},       {"a ,", "a,"},       {"a ' b", "a'b"},
        {"do n't", "don't"}, {"I 'm", "I'm"},   {"it 's", "it's"},   {"we 've", "we've"}, {"you 're", "you're"},
        {"a ;  b :", "a ;  b :"}, {"a 'd", "a 'd"}, {"a 'll", "a 'll"}, {"a\t.", "a\t."},
        // A replacement that makes a later target appear: " ' " then " 's".
        {"x  ' s", "x's"},
    };
    // The last five rows must stay unchanged: blank before ";" or ":", "'d", "'ll" and a tab
    // before "." are not targets. In "x  ' s", " ' " becomes "'", which yields " 's" and then
    // "'s".
    for (const auto& [text, cleaned] : rules) EXPECT_EQ(t.cleanUp(text), cleaned) << text;
    const auto raw = make(data("[]"), R"({"tokenizer_class": "GPT2Tokenizer", "clean_up_tokenization_spaces": false})");
    // With clean_up_tokenization_spaces false, cleanUp returns its input untouched.
    EXPECT_EQ(raw.cleanUp("Hello , world ."), "Hello , world .");
    EXPECT_FALSE(t.hasChatTemplate());
    // A chat template counts as present when the key holds a string, even an empty one. It is
    // absent when the key is null or missing.
    EXPECT_TRUE(make(data("[]"), R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": ""})").hasChatTemplate());
    EXPECT_FALSE(make(data("[]"), R"({"tokenizer_class": "GPT2Tokenizer", "chat_template": null})").hasChatTemplate());
}

// The ten replacements done plainly, one after another over the whole text.
std::string cleanedPlainly(std::string text) {
    // The order matches cleanUp's. " ' " comes before " 's", so a replacement can create a later
    // target.
    const std::pair<const char*, const char*> rules[] = {
        {" .", "."},     {" ?", "?"},     {" !", "!"},     {" ,", ","},     {" ' ", "'"},
        {" n't", "n't"}, {" 'm", "'m"},   {" 's", "'s"},   {" 've", "'ve"}, {" 're", "'re"},
    };
    // Each rule runs over the output of the previous one.
    for (const auto& [target, replacement] : rules) text = replacingOccurrences(text, target, replacement);
    return text;
}

// Clean-up takes one pass over the text, cleaning the stretches around
// blanks that begin a target on their own: the same text as the ten
// replacements over the whole text. Every text of up to six characters
// over an alphabet that makes targets, blanks that rules may or may not
// touch, and cascades; then long texts with a fixed seed.
TEST(PreTrainedTokenizer, CleanUpInOnePassEqualsTheRulesInTurn) {
    const auto t = make(data("[]"));
    // The eight symbols can form every blank-led target except those needing letters outside this
    // set, plus blanks that no rule touches.
    const std::string alphabet = " .'nt,sx";
    std::string text;
    // ASSERT_EQ inside the lambda ends only that call, so a mismatch is recorded and the
    // enumeration goes on.
    const auto check = [&](const std::string& s) { ASSERT_EQ(t.cleanUp(s), cleanedPlainly(s)) << '"' << s << '"'; };
    for (std::size_t length = 0; length <= 6; ++length) {
        // The digits act as an odometer in base 8, with the first digit changing fastest. Lengths
        // 0 to 6 give 1 + 8 + 64 + 512 + 4096 + 32768 + 262144 = 299593 texts.
        std::vector<std::size_t> digits(length, 0);
        for (;;) {
            text.clear();
            for (const std::size_t d : digits) text.push_back(alphabet[d]);
            check(text);
            // k finds the first digit that does not wrap. For example {7, 0} carries to {0, 1}.
            std::size_t k = 0;
            while (k < length && ++digits[k] == alphabet.size()) digits[k++] = 0;
            // A carry past the last digit means every combination has been checked. For length 0
            // this happens right after the empty text.
            if (k == length) break;
        }
    }
    // A fixed seed makes the 200 random texts the same on every run.
    std::mt19937 random(29);
    // This alphabet adds "?", "!", "m", "v", "r" and "e", so all ten targets can occur.
    const std::string wider = " .?!,'ntmsvreabx";
    std::uniform_int_distribution<std::size_t> pick(0, wider.size() - 1);
    for (int round = 0; round < 200; ++round) {
        text.clear();
        for (int i = 0; i < 400; ++i) text.push_back(wider[pick(random)]);
        check(text);
    }
}

TEST(PreTrainedTokenizer, ModelChoiceByClassName) {
    const std::string bert = R"({"model": {"vocab": {"[UNK]": 0, "a": 1}}})";
    const std::string unigram = R"({"model": {"unk_id": 0, "vocab": [["<unk>", 0], ["a", -1]]}})";
    // The "Fast" suffix on the class name still selects the byte-pair model.
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(&make(data("[]"), R"({"tokenizer_class": "GPT2TokenizerFast"})").model()), nullptr);
    EXPECT_NE(dynamic_cast<const BertTokenizer*>(&make(bert, R"({"tokenizer_class": "BertTokenizerFast"})").model()), nullptr);
    EXPECT_NE(dynamic_cast<const UnigramTokenizer*>(&make(unigram, R"({"tokenizer_class": "XLMRobertaTokenizerFast"})").model()), nullptr);
    EXPECT_NE(dynamic_cast<const T5Tokenizer*>(&make(unigram, R"({"tokenizer_class": "T5Tokenizer"})").model()), nullptr);
    // The model section's own "type" is never consulted.
    const std::string typedBpe = R"({"model": {"type": "Unigram", "vocab": {"a": 0}, "merges": []}})";
    // The data claims "Unigram", yet GPT2Tokenizer still yields a byte-pair model.
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(&make(typedBpe, R"({"tokenizer_class": "GPT2Tokenizer"})").model()), nullptr);
    // The message reports the name with "Fast" removed.
    EXPECT_EQ(error(R"({"tokenizer_class": "MyFastTokenizer"})"), "The tokenizer type 'MyTokenizer' is not supported.");
    // The lower-case spelling does not match, so the lookup is case-sensitive.
    EXPECT_EQ(error(R"({"tokenizer_class": "whispertokenizer"})"), "The tokenizer type 'whispertokenizer' is not supported.");
    EXPECT_EQ(error("{}"), "The tokenizer class is not specified in the configuration.");
    // A class given as a number is treated like a missing class.
    EXPECT_EQ(error(R"({"tokenizer_class": 3})"), "The tokenizer class is not specified in the configuration.");
    ::testing::internal::CaptureStdout();
    // Constructed with false, the same unregistered class prints a warning to stdout instead of
    // failing.
    const PreTrainedTokenizer lenient(section(R"({"tokenizer_class": "GPT5Tokenizer"})"), section(data("[]")), false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: Tokenizer model class GPT5Tokenizer is not registered, falling back to a standard BPE "
              "implementation.\n");
    // The fallback byte-pair model encodes "ab" as the letter ids 1 and 2.
    EXPECT_EQ(lenient.encode("ab", false), (Ids{1, 2}));
}

TEST(PreTrainedTokenizer, MalformedModelsAreErrorsNotCrashes) {
    const std::string gpt2 = R"({"tokenizer_class": "GPT2Tokenizer"})";
    // A vocabulary without "merges" fails for the byte-pair model.
    EXPECT_EQ(error(gpt2, R"({"model": {"vocab": {"a": 1}}})"), "BPETokenizer requires merges");
    EXPECT_EQ(error(gpt2, R"({"model": {"merges": []}})"), "Vocabulary file is missing from the tokenizer configuration.");
    // A merge given as a single string without a separating blank, or as a one-element array, is
    // rejected as malformed.
    EXPECT_EQ(error(gpt2, R"({"model": {"vocab": {}, "merges": ["a"]}})"), "The vocabulary file is malformed or corrupted.");
    EXPECT_EQ(error(gpt2, R"({"model": {"vocab": {}, "merges": [["a"]]}})"), "The vocabulary file is malformed or corrupted.");
    const std::string t5 = R"({"tokenizer_class": "T5Tokenizer"})";
    // unk_id 2 points past the single vocabulary entry.
    EXPECT_EQ(error(t5, R"({"model": {"unk_id": 2, "vocab": [["a", -1]]}})"), "The vocabulary file is malformed or corrupted.");
    EXPECT_EQ(error(t5, R"({"model": {"vocab": [["a", -1]]}})"), "The vocabulary file is malformed or corrupted.");
    // A unigram entry needs both a piece and a score.
    EXPECT_EQ(error(t5, R"({"model": {"unk_id": 0, "vocab": [["a"]]}})"), "The vocabulary file is malformed or corrupted.");
    // A unigram vocabulary given as an object rather than an array counts as missing. The
    // WordPiece case below is the reverse.
    EXPECT_EQ(error(t5, R"({"model": {"unk_id": 0, "vocab": {}}})"), "Vocabulary file is missing from the tokenizer configuration.");
    EXPECT_EQ(error(R"({"tokenizer_class": "BertTokenizer"})", R"({"model": {"vocab": []}})"),
              "Vocabulary file is missing from the tokenizer configuration.");
    // Unknown decoder types are reported by name.
    EXPECT_EQ(error(gpt2, data("[]", R"("decoder": {"type": "CTC"})")), "Unsupported Decoder type: CTC");
}

TEST(LlamaVariant, PostProcessorFromTheConfiguration) {
    // A default-constructed Config stands for data with no post-processor.
    const hub::Config noProcessor;
    EXPECT_THROW(
        {
            try {
                // add_bos_token requires a bos_token to build the template.
                maybeUpdatePostProcessor(section(R"({"add_bos_token": true})"), noProcessor);
            } catch (const TokenizerError& e) {
                EXPECT_STREQ(e.what(), "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil");
                throw;
            }
        },
        TokenizerError);
    // A numeric switch with no eos_token also throws.
    EXPECT_THROW(maybeUpdatePostProcessor(section(R"({"add_eos_token": 1})"), noProcessor), TokenizerError);
    // A template post-processor stays, whatever the switches say.
    const hub::Config templ = section(R"({"type": "TemplateProcessing", "single": [], "pair": []})");
    // nullopt means the current post-processor is kept.
    EXPECT_EQ(maybeUpdatePostProcessor(section(R"({"add_eos_token": true})"), templ), std::nullopt);
    const auto derived = maybeUpdatePostProcessor(
        section(R"({"add_bos_token": true, "bos_token": {"content": "<s>"}})"), section(R"({"type": "ByteLevel"})"));
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(*derived, section(R"({"type": "TemplateProcessing",
        "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
        "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                 {"SpecialToken": {"id": "<s>", "type_id": 1}}, {"Sequence": {"id": "B", "type_id": 1}}]})"));
    // With no switches set, the template holds only the sequences.
    EXPECT_EQ(*maybeUpdatePostProcessor(section("{}"), noProcessor),
              section(R"({"type": "TemplateProcessing", "single": [{"Sequence": {"id": "A", "type_id": 0}}],
                  "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}]})"));
}

TEST(LlamaVariant, LegacyAndNonLegacyTokenize) {
    const std::string json = data(R"([{"id": 8, "content": "[x]", "special": true}])",
                                  R"("normalizer": {"type": "Lowercase"})");
    const auto legacy = AutoTokenizer::from(section(R"({"tokenizer_class": "LlamaTokenizerFast"})"), section(json), true);
    ASSERT_NE(dynamic_cast<const LlamaPreTrainedTokenizer*>(legacy.get()), nullptr);
    // The legacy class keeps the data's Lowercase normalizer and adds no prefix.
    EXPECT_EQ(legacy->tokenize("AB"), (Tokens{"a", "b"}));  // the data's normalizer applies
    const auto modern = AutoTokenizer::from(
        section(R"({"tokenizer_class": "LlamaTokenizer", "legacy": false})"), section(json), true);
    // Normalizer dropped, "▁" prefix, blanks turned into "▁" by Metaspace.
    EXPECT_EQ(modern->tokenize("ab"), (Tokens{"\xE2\x96\x81", "a", "b"}));
    // A "▁" already in the text stays its own piece.
    EXPECT_EQ(modern->tokenize("a\xE2\x96\x81" "b"), (Tokens{"\xE2\x96\x81", "a", "\xE2\x96\x81", "b"}));
    // A leading special token leaves the section after it without a prefix.
    EXPECT_EQ(modern->tokenize("[x]ab"), (Tokens{"[x]", "a", "b"}));
    // The folder form of the factory is not the table's: a plain tokenizer.
    EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(
                  std::make_unique<PreTrainedTokenizer>(section(R"({"tokenizer_class": "LlamaTokenizer"})"),
                                                        section(json), true)
                      .get()),
              nullptr);
}

}  // namespace
}  // namespace tokenizers
