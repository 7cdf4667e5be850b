/*
 * Adapts a pre-trained tokenizer for Llama by rewriting the tokenizer data before the base class
 * builds from it. rewrittenData copies the data; when "legacy" is false it drops the normalizer
 * and installs a Metaspace pre-tokenizer. It also swaps in the template post-processor that
 * maybeUpdatePostProcessor returns, when it returns one. The same "legacy" reading is stored in
 * isLegacy_, and tokenize uses it to decide whether text gets the metaspace prefix before
 * sectioned tokenizing.
 */
#include "Tokenizers/LlamaPreTrainedTokenizer.h"

#include "Tokenizers/PostProcessor.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

namespace {

// Used both as the pre-tokenizer's replacement and as the prefix tokenize puts on non-legacy text,
// so the two always agree.
constexpr std::string_view metaspace = "\xE2\x96\x81";

// A missing "legacy" counts as true, so only an explicit false turns on the normalizer and
// pre-tokenizer rewriting.
bool readsLegacy(const hub::Config& tokenizerConfig) { return tokenizerConfig["legacy"].boolean(true); }

// A special token given as a string or as an object with a string "content".
std::optional<std::string> specialToken(const hub::Config& value) {
    if (std::optional<std::string> plain = value.string()) return plain;
    return value["content"].string();
}

// Builds one template entry in the shape TemplateProcessing reads; for example, ("Sequence", "A",
// 0) gives {"Sequence": {"id": "A", "type_id": 0}}.
hub::Config templateItem(const char* kind, const std::string& id, int typeId) {
    return hub::Config::makeDictionary(
        {{kind, hub::Config::makeDictionary({{"id", hub::Config(id)}, {"type_id", hub::Config(typeId)}})}});
}

hub::Config rewrittenData(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData) {
    const bool legacy = readsLegacy(tokenizerConfig);
    const hub::BinaryDistinctString normalizerKey("normalizer");
    hub::Config::Dictionary data;
    if (const hub::Config::Dictionary* given = tokenizerData.dictionary()) {
        data.reserve(given->size());
        for (const auto& [key, value] : *given) {
            // Legacy data keeps every section; non-legacy data loses only its normalizer.
            if (legacy || key != normalizerKey) data.emplace(key, value);
        }
    }
    if (!legacy) {
        // Assigned rather than emplaced, so any pre-tokenizer the data brought is replaced.
        data[hub::BinaryDistinctString("pre_tokenizer")] = hub::Config::makeDictionary({
            {"type", hub::Config("Metaspace")},
            {"replacement", hub::Config(std::string(metaspace))},
            {"add_prefix_space", hub::Config(true)},
            {"prepend_scheme", hub::Config("first")},
            {"split", hub::Config(false)},
        });
    }
    // No value means the data already builds a TemplateProcessing, so its post_processor entry
    // stays as copied.
    if (std::optional<hub::Config> processor =
            maybeUpdatePostProcessor(tokenizerConfig, tokenizerData["postProcessor"])) {
        data[hub::BinaryDistinctString("post_processor")] = std::move(*processor);
    }
    return hub::Config(std::move(data));
}

}  // namespace

std::optional<hub::Config> maybeUpdatePostProcessor(const hub::Config& tokenizerConfig,
                                                    const hub::Config& processorConfig) {
    const auto existing = PostProcessorFactory::fromConfig(processorConfig);
    if (dynamic_cast<const TemplateProcessing*>(existing.get()) != nullptr) return std::nullopt;

    // Both flags default to false, and a flag set without its token throws before any template is
    // built.
    const bool addBos = tokenizerConfig["addBosToken"].boolean(false);
    const std::optional<std::string> bos = specialToken(tokenizerConfig["bosToken"]);
    if (addBos && !bos) throw TokenizerError::mismatchedConfig("add_bos_token is True but bos_token is nil");
    const bool addEos = tokenizerConfig["addEosToken"].boolean(false);
    const std::optional<std::string> eos = specialToken(tokenizerConfig["eosToken"]);
    if (addEos && !eos) throw TokenizerError::mismatchedConfig("add_eos_token is True but eos_token is nil");

    hub::Config::Array single;
    if (addBos) single.push_back(templateItem("SpecialToken", *bos, 0));
    single.push_back(templateItem("Sequence", "A", 0));
    if (addEos) single.push_back(templateItem("SpecialToken", *eos, 0));
    // The pair template starts as a copy of the single one and then repeats the same tokens with
    // type id 1. With only add_bos_token and "<s>", single is [<s>, A] and pair is [<s>, A, <s>,
    // B].
    hub::Config::Array pair = single;
    if (addBos) pair.push_back(templateItem("SpecialToken", *bos, 1));
    pair.push_back(templateItem("Sequence", "B", 1));
    if (addEos) pair.push_back(templateItem("SpecialToken", *eos, 1));
    return hub::Config::makeDictionary({
        {"type", hub::Config("TemplateProcessing")},
        {"single", hub::Config(std::move(single))},
        {"pair", hub::Config(std::move(pair))},
    });
}

LlamaPreTrainedTokenizer::LlamaPreTrainedTokenizer(const hub::Config& tokenizerConfig,
                                                   const hub::Config& tokenizerData, bool strict)
    : PreTrainedTokenizer(tokenizerConfig, rewrittenData(tokenizerConfig, tokenizerData), strict),
      isLegacy_(readsLegacy(tokenizerConfig)) {
    encodeThroughTokens();
}

std::vector<std::string> LlamaPreTrainedTokenizer::tokenize(std::string_view text) const {
    // Legacy mode and empty text are tokenized as given, so empty text never turns into a lone
    // marker.
    if (isLegacy_ || text.empty()) return tokenizeSections(text);
    std::string marked(metaspace);
    // Any marker already inside the text becomes a space, which leaves the added prefix as the
    // only marker.
    marked += replacingOccurrences(text, metaspace, " ");
    std::vector<std::string> tokens = tokenizeSections(marked);
    // When the prefix comes out as a token of its own directly before a special token, it is
    // dropped so that the special token starts the output.
    if (tokens.size() >= 2 && tokens[0] == metaspace && specialTokens().count(tokens[1]) != 0) {
        tokens.erase(tokens.begin());
    }
    return tokens;
}

}  // namespace tokenizers
