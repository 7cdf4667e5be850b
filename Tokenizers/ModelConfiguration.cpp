// The configured constructors of the tokenizing models: what each reads of
// "tokenizer_config.json" and of the "model" section of "tokenizer.json".

#include <algorithm>

#include "Hub/Config.h"
#include "Tokenizers/BPETokenizer.h"
#include "Tokenizers/BertTokenizer.h"
#include "Tokenizers/ConfigReading.h"
#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/UnigramTokenizer.h"

namespace tokenizers {

namespace {

// The entries of a vocabulary object, keys as UTF-8 text. Every id must be a
// valid token id, and no two tokens may share one (decoding could give only
// one of them back).
std::unordered_map<std::string, int> integerEntries(const hub::Config::Dictionary& vocab) {
    // Fills the map and a flat list of ids in one pass, then sorts the ids so that any shared id
    // sits next to its twin.
    std::unordered_map<std::string, int> entries;
    entries.reserve(vocab.size());
    // One flat array of ids finds a shared id (a map of nodes per id would
    // leave the heap fragmented for the encoding that follows).
    std::vector<int> ids;
    ids.reserve(vocab.size());
    for (const auto& [key, value] : vocab) {
        std::string token = key.string();
        // An entry for which requireTokenId gives no id is rejected, with the entry's text in the
        // message, so every map entry has an id.
        const std::optional<int> id = requireTokenId(value, "the vocabulary entry \"" + token + "\"");
        if (!id) throw ConfigurationError("Invalid token id for the vocabulary entry \"" + token + "\": no id");
        ids.push_back(*id);
        entries[std::move(token)] = *id;
    }
    std::sort(ids.begin(), ids.end());
    // On the sorted list adjacent_find reports the smallest shared id: ids {7, 2, 7} sort to {2,
    // 7, 7}, and 7 is reported.
    if (const auto shared = std::adjacent_find(ids.begin(), ids.end()); shared != ids.end()) {
        std::vector<std::string> owners;
        // A second pass over the vocabulary collects the tokens holding that id. Sorting them
        // makes the message independent of dictionary order, and the alphabetically first and last
        // owners are named.
        for (const auto& [key, value] : vocab) {
            if (value.integer() == *shared) owners.push_back(key.string());
        }
        std::sort(owners.begin(), owners.end());
        throw ConfigurationError("Duplicate token id " + std::to_string(*shared) + " in the vocabulary (\"" +
                                 owners.front() + "\" and \"" + owners.back() + "\")");
    }
    return entries;
}

// A special token given as a string, or as an object with a string
// "content"; `contentFirst` decides which form is tried first.
std::optional<std::string> specialToken(const hub::Config& value, bool contentFirst) {
    // Both forms are read; `contentFirst` only decides which one wins when both give a string.
    const std::optional<std::string> plain = value.string();
    const std::optional<std::string> content = value["content"].string();
    if (contentFirst) return content ? content : plain;
    return plain ? plain : content;
}

}  // namespace

// Anything but an array gives no merges. Each element is either a list of strings, kept as is, or
// a string split at every single space, so "a b" gives ["a", "b"] and "a  b" gives ["a", "", "b"].
// Elements of any other kind are skipped.
std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergesFromConfig(const hub::Config& merges) {
    const hub::Config::Array* elements = merges.array();
    if (elements == nullptr) return std::nullopt;
    std::vector<std::vector<std::string>> result;
    result.reserve(elements->size());
    for (const hub::Config& element : *elements) {
        if (const std::optional<std::vector<std::string>> parts = element.get<std::vector<std::string>>()) {
            result.push_back(*parts);
        } else if (const std::optional<std::string> text = element.string()) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (std::size_t blank = text->find(' '); blank != std::string::npos; blank = text->find(' ', start)) {
                parts.push_back(text->substr(start, blank - start));
                start = blank + 1;
            }
            parts.push_back(text->substr(start));
            result.push_back(std::move(parts));
        }
    }
    return result;
}

BPETokenizer::BPETokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                           const AddedTokens& addedTokens) {
    const hub::Config model = tokenizerData["model"];
    // Table sizes are checked before any merge or vocabulary entry is parsed, so an oversized
    // table fails before the parsing work.
    if (const hub::Config::Array* listed = model["merges"].array()) {
        requireAtMostTableEntries(listed->size(), "The list of merges");
    }
    if (const hub::Config::Dictionary* listed = model["vocab"].dictionary()) {
        requireAtMostTableEntries(listed->size(), "The vocabulary");
    }
    const auto merges = mergesFromConfig(model["merges"]);
    if (!merges) throw ConfigurationError("BPETokenizer requires merges");
    const hub::Config::Dictionary* vocab = model["vocab"].dictionary();
    if (vocab == nullptr) throw TokenizerError::missingVocab();

    Settings settings;
    settings.merges.reserve(merges->size());
    for (const std::vector<std::string>& merge : *merges) {
        // A merge must name two pieces; anything after the second is ignored.
        if (merge.size() < 2) throw TokenizerError::malformedVocab();
        settings.merges.emplace_back(merge[0], merge[1]);
    }
    settings.tokensToIds = integerEntries(*vocab);
    // Added tokens are set after the vocabulary, so an added token's id replaces the vocabulary's
    // id for the same text.
    for (const auto& [text, id] : addedTokens) settings.tokensToIds[text] = id;
    // The unknown token prefers an object's "content", while the eos and bos tokens prefer the
    // plain string form.
    settings.unknownToken = specialToken(tokenizerConfig["unkToken"], true);
    settings.eosToken = specialToken(tokenizerConfig["eosToken"], false);
    settings.bosToken = specialToken(tokenizerConfig["bosToken"], false);
    settings.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean(false);
    initialize(std::move(settings));
}

BertTokenizer::BertTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                             const AddedTokens& addedTokens) {
    // The vocabulary must be an object; the added-tokens list is optional, and its size is checked
    // only when present.
    const hub::Config::Dictionary* vocab = tokenizerData["model"]["vocab"].dictionary();
    if (vocab == nullptr) throw TokenizerError::missingVocab();
    requireAtMostTableEntries(vocab->size(), "The vocabulary");
    const hub::Config::Array* listed = tokenizerData["addedTokens"].array();
    if (listed != nullptr) requireAtMostTableEntries(listed->size(), "The list of added tokens");
    Settings settings;
    // Chinese-character handling and lowercasing default to on, and fusing unknown tokens defaults
    // to off.
    settings.tokenizeChineseChars = tokenizerConfig["handleChineseChars"].boolean(true);
    settings.eosToken = tokenizerConfig["eosToken"].string();
    settings.bosToken = tokenizerConfig["bosToken"].string();
    settings.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean(false);
    settings.doLowerCase = tokenizerConfig["doLowerCase"].boolean(true);
    const hub::Config maxChars = tokenizerData["model"]["maxInputCharsPerWord"];
    // An absent or null max_input_chars_per_word passes. Any other value must read as a
    // non-negative integer, because a value that is not an integer reads as -1 and throws.
    if (!maxChars.isNull() && maxChars.integer().value_or(-1) < 0) {
        throw ConfigurationError("Invalid max_input_chars_per_word: it must be a non-negative integer");
    }
    // The data's added-tokens list is layered over the vocabulary, and then the `addedTokens`
    // argument over both, so the last id written wins for a repeated text.
    settings.vocab = integerEntries(*vocab);
    if (listed != nullptr) {
        for (const hub::Config& entry : *listed) {
            const std::optional<std::string> content = entry["content"].string();
            const std::optional<int> id = requireTokenId(entry["id"], "an added token");
            // An added token missing its content or its id is skipped rather than rejected.
            if (id && content) settings.vocab[*content] = *id;
        }
    }
    for (const auto& [text, id] : addedTokens) settings.vocab[text] = id;
    initialize(std::move(settings));
}

UnigramTokenizer::UnigramTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                                   const AddedTokens&) {
    const hub::Config model = tokenizerData["model"];
    const hub::Config::Array* entries = model["vocab"].array();
    if (entries == nullptr) throw TokenizerError::missingVocab();
    requireAtMostTableEntries(entries->size(), "The vocabulary");
    vocab_.reserve(entries->size());
    for (const hub::Config& entry : *entries) {
        const hub::Config::Array* fields = entry.array();
        // Each vocabulary entry is an array whose first field is the piece and whose last field is
        // the score; a non-array or empty entry is malformed.
        if (fields == nullptr || fields->empty()) throw TokenizerError::malformedVocab();
        const std::optional<std::string> piece = fields->front().string();
        const std::optional<float> score =
            fields->back().kind() == hub::Config::Kind::boolean ? std::nullopt : fields->back().floating();
        if (!piece || !score) throw TokenizerError::malformedVocab();
        vocab_.push_back(SentencePieceToken{*piece, *score});
    }
    // The unknown id is required, and construction fails without a readable unkId.
    const std::optional<int> unk = readTokenId(model["unkId"]);
    if (!unk) throw TokenizerError::malformedVocab();
    unknownTokenId_ = *unk;
    // Unlike the BPE constructor, this reads the eos token only as a plain string.
    initialize(tokenizerConfig["eosToken"].string());
}

}  // namespace tokenizers
