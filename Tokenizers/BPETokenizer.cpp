/*
 * Implements the byte-pair encoding model. initialize fills a text-to-id map, an id-to-text table
 * and a BytePairMerger, then resolves the special tokens' ids against the map. tokenize and
 * appendIds pass each non-empty word to tokenizeUncached, behind a token cache and an id cache
 * respectively. That routine merges the word, keeps the pieces the vocabulary knows and breaks the
 * rest into byte tokens.
 */
#include "Tokenizers/BPETokenizer.h"

namespace tokenizers {

BPETokenizer::BPETokenizer(Settings settings) { initialize(std::move(settings)); }

void BPETokenizer::initialize(Settings settings) {
    tokensToIds_.reserve(settings.tokensToIds.size());
    for (auto& [token, id] : settings.tokensToIds) tokensToIds_.emplace(token, id);
    // Of several tokens with one id, the id gives the smallest text, so the
    // answer does not depend on map order.
    idsToTokens_ = TokenIdTable(tokensToIds_, [](const std::string& a, const std::string& b) { return a < b; });
    // The merger ranks pairs by their position in settings.merges, so that vector's order decides
    // which pair merges first.
    merger_ = std::make_unique<BytePairMerger>(settings.merges);
    // Special-token ids are resolved only after tokensToIds_ is filled; a special token missing
    // from the vocabulary gets no id instead of an error.
    const auto idFor = [this](const std::optional<std::string>& token) -> std::optional<int> {
        return token ? idOf(*token) : std::nullopt;
    };
    bosToken_ = std::move(settings.bosToken);
    bosTokenId_ = idFor(bosToken_);
    eosToken_ = std::move(settings.eosToken);
    eosTokenId_ = idFor(eosToken_);
    unknownToken_ = std::move(settings.unknownToken);
    unknownTokenId_ = idFor(unknownToken_);
    fuseUnknownTokens_ = settings.fuseUnknownTokens;
}

std::optional<int> BPETokenizer::idOf(std::string_view token) const {
    const auto found = tokensToIds_.find(token);
    if (found == tokensToIds_.end()) return std::nullopt;
    return found->second;
}

// Example: merged pieces "he" and "llo" give "he llo"; a one-scalar word comes back unchanged.
std::string BPETokenizer::bpe(std::string_view token) const {
    std::string joined;
    for (const std::string& piece : merger_->merge(token)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += piece;
    }
    return joined;
}

std::vector<std::string> BPETokenizer::hexaEncode(std::string_view text) {
    // Every character of the text lies in one match of the byte-level
    // pattern, so the tokens are those of all its bytes, in order.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::vector<std::string> tokens;
    tokens.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // High nibble first: byte 0xE9 gives "<0xE9>", and byte 0x0A gives "<0x0A>".
        tokens.push_back(std::string{'<', '0', 'x', digits[byte >> 4], digits[byte & 15], '>'});
    }
    return tokens;
}

std::vector<std::string> BPETokenizer::tokenizeUncached(std::string_view text) const {
    std::vector<std::string> tokens;
    for (const std::string& merged : merger_->merge(text)) {
        // A blank inside the word marks a piece boundary and vanishes.
        std::size_t start = 0;
        // The <= lets the segment after the last blank be handled; start then passes size() and
        // the loop ends.
        while (start <= merged.size()) {
            std::size_t blank = merged.find(' ', start);
            if (blank == std::string::npos) blank = merged.size();
            if (blank > start) {
                const std::string_view piece(merged.data() + start, blank - start);
                const std::optional<int> id = idOf(piece);
                // A piece missing from the vocabulary, or mapping to the unknown token's id, is
                // emitted as byte tokens: a missing "é" gives "<0xC3>", "<0xA9>".
                if (id && (!unknownTokenId_ || *id != *unknownTokenId_)) {
                    tokens.emplace_back(piece);
                } else {
                    for (std::string& byte : hexaEncode(piece)) tokens.push_back(std::move(byte));
                }
            }
            start = blank + 1;
        }
    }
    return tokens;
}

std::vector<std::string> BPETokenizer::tokenize(std::string_view text) const {
    // Empty text returns before either cache is touched.
    if (text.empty()) return {};
    return cache_.get(text, [this](std::string_view word) { return tokenizeUncached(word); });
}

void BPETokenizer::appendIds(std::string_view text, std::vector<int>& ids) const {
    if (text.empty()) return;
    idCache_.append(text, ids, [this](std::string_view word, std::vector<int>& out) {
        for (const std::string& token : tokenizeUncached(word)) {
            // Byte tokens absent from the vocabulary become the unknown id, or are dropped when
            // there is none.
            if (const std::optional<int> id = convertTokenToId(token)) out.push_back(*id);
        }
    });
}

std::optional<int> BPETokenizer::convertTokenToId(std::string_view token) const {
    // Falls back to the unknown token's id, which is absent when that token is unset or not in the
    // vocabulary.
    if (const std::optional<int> id = idOf(token)) return id;
    return unknownTokenId_;
}

std::optional<std::string> BPETokenizer::convertIdToToken(int id) const { return idsToTokens_.token(id); }

}  // namespace tokenizers
