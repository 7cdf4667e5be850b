#include "Tokenizers/PreTrainedTokenizer.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>

#include "Tokenizers/BPETokenizer.h"
#include "Tokenizers/BertTokenizer.h"
#include "Tokenizers/ConfigReading.h"
#include "Tokenizers/Regex.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"
#include "Tokenizers/UnigramTokenizer.h"

namespace tokenizers {

namespace {

template <typename Model>
ModelConstructor constructor() {
    return [](const hub::Config& tokenizerConfig, const hub::Config& tokenizerData, const AddedTokens& addedTokens) {
        return std::make_unique<Model>(tokenizerConfig, tokenizerData, addedTokens);
    };
}

}  // namespace

const std::unordered_map<std::string, ModelConstructor>& TokenizerModel::knownTokenizers() {
    static const std::unordered_map<std::string, ModelConstructor> table{
        {"BertTokenizer", constructor<BertTokenizer>()},
        {"CodeGenTokenizer", constructor<BPETokenizer>()},
        {"CodeLlamaTokenizer", constructor<BPETokenizer>()},
        {"CohereTokenizer", constructor<BPETokenizer>()},
        {"DistilbertTokenizer", constructor<BertTokenizer>()},
        {"DistilBertTokenizer", constructor<BertTokenizer>()},
        {"FalconTokenizer", constructor<BPETokenizer>()},
        {"GemmaTokenizer", constructor<BPETokenizer>()},
        {"GPT2Tokenizer", constructor<BPETokenizer>()},
        {"LlamaTokenizer", constructor<BPETokenizer>()},
        {"RobertaTokenizer", constructor<BPETokenizer>()},
        {"T5Tokenizer", constructor<T5Tokenizer>()},
        {"TokenizersBackend", constructor<BPETokenizer>()},
        {"PreTrainedTokenizer", constructor<BPETokenizer>()},
        {"Qwen2Tokenizer", constructor<BPETokenizer>()},
        {"WhisperTokenizer", constructor<BPETokenizer>()},
        {"XLMRobertaTokenizer", constructor<UnigramTokenizer>()},
    };
    return table;
}

std::string TokenizerModel::lookupName(std::string_view className) {
    return replacingOccurrences(className, "Fast", "");
}

PreTrainedTokenizer::PreTrainedTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                                         bool strict)
    : tokenizerConfig_(tokenizerConfig) {
    // Added tokens: the id maps take entries with an integer id and a string
    // content; the split takes every entry with a string content.
    AddedTokens addedTokenIds;
    std::vector<AddedTokenSplitter::Entry> splitEntries;
    if (const hub::Config::Array* entries = tokenizerData["addedTokens"].array()) {
        requireAtMostTableEntries(entries->size(), "The list of added tokens");
        for (const hub::Config& entry : *entries) {
            const std::optional<std::string> content = entry["content"].string();
            if (!content) continue;
            if (const std::optional<int> id = requireTokenId(entry["id"], "the added token \"" + *content + "\"")) {
                addedTokenIds[*content] = *id;
                if (entry["special"].boolean(false)) specialTokens_[*content] = *id;
            }
            splitEntries.push_back({*content, entry["lstrip"].boolean(false), entry["rstrip"].boolean(false)});
        }
    }
    addedTokenSplitter_ = AddedTokenSplitter(std::move(splitEntries));
    for (const auto& [content, id] : specialTokens_) specialTokenIds_.insert(id);
    for (const auto& [content, id] : addedTokenIds) {
        addedTokens_.insert(content);
        longestAddedToken_ = std::max(longestAddedToken_, content.size());
    }

    preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData["preTokenizer"]);
    normalizer_ = NormalizerFactory::fromConfig(tokenizerData["normalizer"]);
    postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData["postProcessor"]);
    decoder_ = DecoderFactory::fromConfig(tokenizerData["decoder"], &addedTokens_);
    cleanUpTokenizationSpaces_ = tokenizerConfig["cleanUpTokenizationSpaces"].boolean(true);

    const std::optional<std::string> className = tokenizerConfig["tokenizerClass"].string();
    if (!className) throw TokenizerError::missingTokenizerClassInConfig();
    const std::string name = TokenizerModel::lookupName(*className);
    const auto& table = TokenizerModel::knownTokenizers();
    const auto found = table.find(name);
    ModelConstructor make;
    if (found != table.end()) {
        make = found->second;
    } else if (strict) {
        throw TokenizerError::unsupportedTokenizer(name);
    } else {
        std::cout << "Warning: Tokenizer model class " << name
                  << " is not registered, falling back to a standard BPE implementation." << std::endl;
        make = constructor<BPETokenizer>();
    }
    model_ = make(tokenizerConfig, tokenizerData, addedTokenIds);
    prepareByteLevelIds(tokenizerData, addedTokenIds);
    prepareIdWrapping();
}

void PreTrainedTokenizer::prepareIdWrapping() {
    for (const bool addSpecialTokens : {false, true}) {
        std::optional<Wrapping> wrapping = postProcessor_ ? postProcessor_->wrapping(addSpecialTokens) : Wrapping{};
        if (!wrapping) continue;
        IdWrapping& ids = idWrapping_[addSpecialTokens ? 1 : 0].emplace();
        for (const std::string& token : wrapping->before) {
            if (const std::optional<int> id = model_->convertTokenToId(token)) ids.before.push_back(*id);
        }
        for (const std::string& token : wrapping->after) {
            if (const std::optional<int> id = model_->convertTokenToId(token)) ids.after.push_back(*id);
        }
    }
}

struct PreTrainedTokenizer::ByteLevelIds {
    enum class Kind : std::uint8_t { none, bytes, added };
    std::string bytes;               // all tokens' bytes, one after another
    std::vector<std::uint32_t> ends;  // ends[id] = end of id's bytes in `bytes`
    std::vector<Kind> kinds;
};

void PreTrainedTokenizer::prepareByteLevelIds(const hub::Config& tokenizerData, const AddedTokens& addedTokenIds) {
    const auto* decoder = dynamic_cast<const ByteLevelDecoder*>(decoder_.get());
    if (decoder == nullptr) return;
    // Ids of real vocabularies are dense; a table for scattered ids would be
    // mostly empty, and decoding goes the general way instead.
    std::int64_t largest = -1;
    std::size_t count = addedTokenIds.size();
    if (const hub::Config::Dictionary* vocab = tokenizerData["model"]["vocab"].dictionary()) {
        count += vocab->size();
        for (const auto& [key, value] : *vocab) largest = std::max(largest, value.integer(-1));
    }
    for (const auto& [text, id] : addedTokenIds) largest = std::max<std::int64_t>(largest, id);
    if (largest < 0 || static_cast<std::uint64_t>(largest) > 2 * count + 1024) return;
    auto table = std::make_shared<ByteLevelIds>();
    const auto size = static_cast<std::size_t>(largest) + 1;
    table->ends.reserve(size);
    table->kinds.reserve(size);
    // Sized first and filled once, so that preparing leaves no trail of
    // grown-and-freed buffers in the heap that encoding then works among.
    std::size_t total = 0;
    for (std::size_t id = 0; id < size; ++id) {
        total += model_->convertIdToToken(static_cast<int>(id)).value_or(std::string()).size();
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) return;
    table->bytes.reserve(total);
    for (std::size_t id = 0; id < size; ++id) {
        const std::optional<std::string> token = model_->convertIdToToken(static_cast<int>(id));
        if (!token) {
            table->kinds.push_back(ByteLevelIds::Kind::none);
        } else if (decoder->isAddedToken(*token)) {
            table->kinds.push_back(ByteLevelIds::Kind::added);
            table->bytes += *token;
        } else {
            table->kinds.push_back(ByteLevelIds::Kind::bytes);
            ByteLevelDecoder::appendTokenBytes(table->bytes, *token);
        }
        table->ends.push_back(static_cast<std::uint32_t>(table->bytes.size()));
    }
    byteLevelIds_ = std::move(table);
}

// The same text as converting ids to tokens and running the byte-level
// decoder (each run of bytes between added tokens read as UTF-8 with
// ill-formed parts replaced), without building a string per token.
std::string PreTrainedTokenizer::decodeByteLevel(const std::vector<TokenId>& ids, bool skipSpecialTokens) const {
    const ByteLevelIds& table = *byteLevelIds_;
    std::string text;
    text.reserve(ids.size() * 5);
    std::size_t runStart = 0;
    const auto endRun = [&] {
        const std::string_view run = std::string_view(text).substr(runStart);
        if (!unicode::isValidUtf8(run)) {
            std::string repaired = unicode::decodeUtf8Lossy(run);
            text.resize(runStart);
            text += repaired;
        }
    };
    for (const TokenId id : ids) {
        if (id < 0 || static_cast<std::uint64_t>(id) >= table.kinds.size()) continue;
        if (skipSpecialTokens && specialTokenIds_.count(id) != 0) continue;
        const auto index = static_cast<std::size_t>(id);
        const ByteLevelIds::Kind kind = table.kinds[index];
        if (kind == ByteLevelIds::Kind::none) continue;
        const std::uint32_t begin = index == 0 ? 0 : table.ends[index - 1];
        if (kind == ByteLevelIds::Kind::added) {
            endRun();
            text.append(table.bytes, begin, table.ends[index] - begin);
            runStart = text.size();
        } else {
            text.append(table.bytes, begin, table.ends[index] - begin);
        }
    }
    endRun();
    return text;
}

std::vector<std::string> PreTrainedTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    if (!preTokenizer_) return {std::string(text)};
    return preTokenizer_->preTokenize(text, options);
}

std::string PreTrainedTokenizer::normalize(std::string_view text) const {
    if (!normalizer_) return std::string(text);
    return normalizer_->normalize(text);
}

std::vector<std::string> PreTrainedTokenizer::postProcess(std::vector<std::string> tokens, bool addSpecialTokens) const {
    if (!postProcessor_) return tokens;
    return postProcessor_->postProcess(std::move(tokens), std::nullopt, addSpecialTokens);
}

std::vector<std::string> PreTrainedTokenizer::decodeTokens(std::vector<std::string> tokens) const {
    if (!decoder_) return tokens;
    return decoder_->decode(std::move(tokens));
}

namespace {

constexpr std::pair<std::string_view, std::string_view> cleanUpRules[] = {
    {" .", "."},     {" ?", "?"},     {" !", "!"},     {" ,", ","},     {" ' ", "'"},
    {" n't", "n't"}, {" 'm", "'m"},   {" 's", "'s"},   {" 've", "'ve"}, {" 're", "'re"},
};

// The rules applied one after another to the whole of `text`, each to the
// result of the one before.
std::string applyCleanUpRules(std::string text) {
    constexpr std::size_t ruleCount = std::size(cleanUpRules);
    // Every target begins with a blank, so one pass over the blanks tells
    // which rules from `first` on would change the text; a rule whose target
    // is absent is skipped. A replacement can make a later target appear
    // (" ' s" becomes " 's"), so the pass is repeated after each one.
    const auto present = [&](std::size_t first) {
        unsigned mask = 0;
        for (std::size_t at = text.find(' '); at != std::string::npos && at + 1 < text.size();
             at = text.find(' ', at + 1)) {
            const char next = text[at + 1];
            if (next != '.' && next != '?' && next != '!' && next != ',' && next != '\'' && next != 'n') continue;
            const std::string_view rest = std::string_view(text).substr(at);
            for (std::size_t r = first; r < ruleCount; ++r) {
                if (rest.starts_with(cleanUpRules[r].first)) mask |= 1u << r;
            }
        }
        return mask;
    };
    for (unsigned mask = present(0), r = 0; mask != 0 && r < ruleCount; ++r) {
        if ((mask & (1u << r)) == 0) continue;
        text = replacingOccurrences(text, cleanUpRules[r].first, cleanUpRules[r].second);
        mask = present(r + 1);
    }
    return text;
}

// The characters that follow the blank of a target.
bool followsTargetBlank(char c) {
    return c == '.' || c == '?' || c == '!' || c == ',' || c == '\'' || c == 'n';
}

// A blank that no rule touches, however the rules before have changed the
// text: it begins no target (the character after it is neither one that
// follows a target's blank nor a blank that a rule could remove), and it
// does not end " ' " (the character before it is not an apostrophe; rules
// remove only blanks, and only blanks before . ? ! , ' n, so that character
// stays). No target spans such a blank.
bool isInertBlank(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return false;
    const char next = text[at + 1];
    return next != ' ' && !followsTargetBlank(next) && (at == 0 || text[at - 1] != '\'');
}

}  // namespace

// One pass over the text: only the stretches between inert blanks around a
// blank that begins a target go through the rules, each on its own (which
// gives what the rules give over the whole text, as no target spans an inert
// blank); everything else is copied as it is.
std::string PreTrainedTokenizer::cleanUp(std::string text) const {
    if (!cleanUpTokenizationSpaces_) return text;
    constexpr std::size_t none = std::string_view::npos;
    const std::string_view view(text);
    std::string out;
    bool changed = false;
    std::size_t done = 0;        // view[0, done) is in out
    std::size_t lastInert = 0;   // where a stretch may begin
    std::size_t stretch = none;  // the beginning of the stretch being gathered
    for (std::size_t at = view.find(' '); at != none; at = view.find(' ', at + 1)) {
        if (isInertBlank(view, at)) {
            if (stretch != none) {
                out += applyCleanUpRules(std::string(view.substr(stretch, at - stretch)));
                done = at;
                stretch = none;
            }
            lastInert = at;
        } else if (stretch == none && at + 1 < view.size() && followsTargetBlank(view[at + 1])) {
            if (!changed) out.reserve(view.size());
            changed = true;
            stretch = std::max(lastInert, done);
            out.append(view, done, stretch - done);
            done = stretch;
        }
    }
    if (!changed) return text;
    if (stretch != none) {
        out += applyCleanUpRules(std::string(view.substr(stretch)));
    } else {
        out.append(view, done);
    }
    return out;
}

std::vector<std::string> PreTrainedTokenizer::fuseUnknown(const std::vector<std::string>& tokens) const {
    std::vector<std::string> out = tokens;
    fuseUnknownInPlace(out);
    return out;
}

void PreTrainedTokenizer::fuseUnknownInPlace(std::vector<std::string>& tokens) const {
    const std::optional<int> unknownId = model_->unknownTokenId();
    std::size_t kept = 0;
    bool previousUnknown = false;
    for (std::string& token : tokens) {
        const bool unknown = model_->convertTokenToId(token) == unknownId;
        if (!unknown || !previousUnknown) {
            if (&tokens[kept] != &token) tokens[kept] = std::move(token);
            ++kept;
        }
        previousUnknown = unknown;
    }
    tokens.resize(kept);
}

bool PreTrainedTokenizer::isAddedToken(std::string_view section) const {
    return section.size() <= longestAddedToken_ && addedTokens_.count(std::string(section)) != 0;
}

void PreTrainedTokenizer::forEachPiece(std::string_view section, PreTokenizerOptions options,
                                       const PieceVisitor& visit) const {
    std::string normalized;
    if (normalizer_) {
        normalized = normalizer_->normalize(section);
        section = normalized;
    }
    if (preTokenizer_) {
        preTokenizer_->forEachPiece(section, options, visit);
    } else {
        visit(section);
    }
}

namespace {

// Moves the strings of `from` to the end of `to` (the whole list when `to`
// is empty).
void appendMoved(std::vector<std::string>& to, std::vector<std::string>&& from) {
    if (to.empty()) {
        to = std::move(from);
    } else {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    }
}

}  // namespace

std::vector<std::string> PreTrainedTokenizer::tokenizeSections(std::string_view text) const {
    // The expressions of the stages share one allowance of work per text.
    const RegexWorkScope regexWork;
    const std::vector<std::string_view> sections = addedTokenSplitter_.sections(text);
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string_view section = sections[i];
        std::vector<std::string> sectionTokens;
        if (isAddedToken(section)) {
            sectionTokens.emplace_back(section);
        } else {
            forEachPiece(section, PreTokenizerOptions{i == 0},
                         [&](std::string_view piece) { appendMoved(sectionTokens, model_->tokenize(piece)); });
        }
        if (model_->fuseUnknownTokens()) fuseUnknownInPlace(sectionTokens);
        appendMoved(tokens, std::move(sectionTokens));
    }
    return tokens;
}

std::vector<std::string> PreTrainedTokenizer::tokenize(std::string_view text) const { return tokenizeSections(text); }

// tokenizeSections() with every token turned into its id (tokens without
// one left out), without holding any list of texts: each piece goes to the
// model as soon as the pre-tokenizer makes it.
void PreTrainedTokenizer::appendSectionIds(std::string_view text, std::vector<int>& ids) const {
    const RegexWorkScope regexWork;
    const std::vector<std::string_view> sections = addedTokenSplitter_.sections(text);
    const std::optional<int> unknownId = model_->unknownTokenId();
    const bool fuse = model_->fuseUnknownTokens();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string_view section = sections[i];
        if (isAddedToken(section)) {
            if (const std::optional<int> id = model_->convertTokenToId(section)) ids.push_back(*id);
            continue;
        }
        const std::size_t first = ids.size();
        forEachPiece(section, PreTokenizerOptions{i == 0}, [&](std::string_view piece) { model_->appendIds(piece, ids); });
        if (!fuse) continue;
        // A run of unknown ids within the section shrinks to its first.
        std::size_t kept = first;
        bool previousUnknown = false;
        for (std::size_t k = first; k < ids.size(); ++k) {
            const bool unknown = ids[k] == unknownId;
            if (!unknown || !previousUnknown) ids[kept++] = ids[k];
            previousUnknown = unknown;
        }
        ids.resize(kept);
    }
}

std::vector<TokenId> PreTrainedTokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    if (const std::optional<IdWrapping>& wrapping = idWrapping_[addSpecialTokens ? 1 : 0]) {
        std::vector<int> ids;
        // Room for about two bytes of text per token, so that the list
        // rarely grows by copying; pages never written cost nothing.
        ids.reserve(wrapping->before.size() + text.size() / 2 + wrapping->after.size() + 8);
        ids.insert(ids.end(), wrapping->before.begin(), wrapping->before.end());
        appendSectionIds(text, ids);
        ids.insert(ids.end(), wrapping->after.begin(), wrapping->after.end());
        return std::vector<TokenId>(ids.begin(), ids.end());
    }
    const std::vector<std::string> tokens = postProcess(tokenize(text), addSpecialTokens);
    std::vector<TokenId> ids;
    ids.reserve(tokens.size());
    for (const std::string& token : tokens) {
        if (const std::optional<int> id = model_->convertTokenToId(token)) ids.push_back(*id);
    }
    return ids;
}

std::string PreTrainedTokenizer::decode(const std::vector<TokenId>& ids, bool skipSpecialTokens) const {
    if (byteLevelIds_) return cleanUp(decodeByteLevel(ids, skipSpecialTokens));
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (const TokenId id : ids) {
        if (skipSpecialTokens && specialTokenIds_.count(id) != 0) continue;
        if (std::optional<std::string> token = convertIdToToken(id)) tokens.push_back(std::move(*token));
    }
    std::string text;
    for (const std::string& piece : decodeTokens(std::move(tokens))) text += piece;
    return cleanUp(std::move(text));
}

std::optional<TokenId> PreTrainedTokenizer::convertTokenToId(std::string_view token) const {
    return widened(model_->convertTokenToId(token));
}

std::optional<std::string> PreTrainedTokenizer::convertIdToToken(TokenId id) const {
    // Vocabulary ids fit an int; a larger id names no token.
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) return std::nullopt;
    return model_->convertIdToToken(static_cast<int>(id));
}

bool PreTrainedTokenizer::hasChatTemplate() const { return !tokenizerConfig_["chatTemplate"].isNull(); }

}  // namespace tokenizers
