/*
 * Implements the WordPiece model: text passes through tokenizeChineseCharsIfNeed, then
 * BasicTokenizer::tokenize into words, then WordpieceTokenizer::tokenize into pieces. The helpers
 * classify each character span by its first scalar. initialize fills the canonical vocabulary,
 * which the wordpiece splitter reads by reference, and the id-to-text table, then resolves the
 * begin and end ids against them, so it must finish before any lookup.
 */
#include "Tokenizers/BertTokenizer.h"

#include <algorithm>

#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

// Only the first scalar is decoded, so for a base letter followed by a combining mark the base
// letter decides.
char32_t firstScalar(std::string_view character) {
    std::size_t length = 0;
    return unicode::decodeScalar(character, 0, length);
}

// Only a tab or a character accepted by unicode::isSpaceSeparator ends a word.
bool isBlank(std::string_view character) {
    const char32_t c = firstScalar(character);
    return c == U'\t' || unicode::isSpaceSeparator(c);
}

bool isPunctuationCharacter(std::string_view character) {
    const char32_t c = firstScalar(character);
    // All printable ASCII that is neither letter, digit nor space counts, symbols included: "$"
    // (36), "+" (43) and "`" (96) split words as "," does.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
    return unicode::isPunctuation(c);
}

template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    const std::vector<std::size_t> bounds = unicode::characterBoundaries(text);
    // bounds holds n+1 offsets for n characters, so each adjacent pair gives one character, in
    // order.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) visit(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
}

}  // namespace

bool isChineseIdeograph(char32_t c) noexcept {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

const std::vector<std::string>& BasicTokenizer::neverSplit() {
    static const std::vector<std::string> tokens{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};
    return tokens;
}

std::vector<std::string> BasicTokenizer::tokenize(std::string_view text) const {
    // Folding runs on the whole text, before any splitting, and only when lower-casing is on.
    const std::string folded = doLowerCase_ ? unicode::foldingDiacritics(text) : std::string(text);
    std::vector<std::string> words;
    std::string word;
    const auto flushWord = [&] {
        if (word.empty()) return;
        const auto& special = neverSplit();
        // Matched exactly and before lower-casing: "[CLS]" stays one word, while "[cls]" splits
        // into "[", "cls", "]".
        if (std::find(special.begin(), special.end(), word) != special.end()) {
            words.push_back(word);
        } else {
            const std::string lowered = doLowerCase_ ? unicode::lowercased(word) : word;
            std::string current;
            forEachCharacter(lowered, [&](std::string_view character) {
                if (!isPunctuationCharacter(character)) {
                    current.append(character);
                    return;
                }
                // Each punctuation character ends the pending run and becomes a word: "Hello,"
                // gives "hello", ",", and "a--b" gives "a", "-", "-", "b".
                if (!current.empty()) words.push_back(std::move(current));
                current.clear();
                words.emplace_back(character);
            });
            if (!current.empty()) words.push_back(std::move(current));
        }
        word.clear();
    };
    forEachCharacter(folded, [&](std::string_view character) {
        if (isBlank(character)) {
            flushWord();
        } else {
            word.append(character);
        }
    });
    // Flushes the last word, which has no blank after it.
    flushWord();
    return words;
}

std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view word) const {
    const std::vector<std::size_t> bounds = unicode::characterBoundaries(word);
    const std::size_t length = bounds.size() - 1;
    // Length counts characters, not bytes: a word of 101 characters becomes one "[UNK]" without
    // any lookup.
    if (length > maxInputCharsPerWord) return {std::string(unkToken)};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::string candidate;
    while (start < length) {
        bool found = false;
        // Longest span first, then shrinking: with vocabulary {"un", "##aff", "##able"},
        // "unaffable" gives "un", "##aff", "##able".
        for (std::size_t end = length; end > start; --end) {
            candidate.assign(start > 0 ? "##" : "");
            candidate.append(word.substr(bounds[start], bounds[end] - bounds[start]));
            // Only the lookup is canonical; the pushed piece keeps the word's own spelling.
            if (vocab_.count(unicode::canonical(candidate)) != 0) {
                pieces.push_back(candidate);
                start = end;
                found = true;
                break;
            }
        }
        // One uncovered position discards the pieces already found, and the whole word becomes
        // "[UNK]".
        if (!found) return {std::string(unkToken)};
    }
    return pieces;
}

BertTokenizer::BertTokenizer(Settings settings) { initialize(std::move(settings)); }

void BertTokenizer::initialize(Settings settings) {
    for (const auto& [token, id] : settings.vocab) {
        std::string key = unicode::canonical(token);
        // Canonically equivalent entries: the lowest id stays, for a
        // result that does not depend on map order.
        const auto [it, inserted] = vocab_.emplace(key, id);
        if (!inserted && id < it->second) it->second = id;
    }
    // Built from the raw entries, not the canonical keys, so convertIdToToken returns an original
    // spelling.
    idsToTokens_ = TokenIdTable(settings.vocab, [](const std::string& a, const std::string& b) { return a < b; });
    basicTokenizer_ = BasicTokenizer(settings.doLowerCase);
    tokenizeChineseChars_ = settings.tokenizeChineseChars;
    bosToken_ = std::move(settings.bosToken);
    bosTokenId_ = bosToken_ ? idOf(*bosToken_) : std::nullopt;
    eosToken_ = std::move(settings.eosToken);
    eosTokenId_ = eosToken_ ? idOf(*eosToken_) : std::nullopt;
    fuseUnknownTokens_ = settings.fuseUnknownTokens;
}

std::optional<int> BertTokenizer::idOf(std::string_view token) const {
    const auto found = vocab_.find(unicode::canonical(token));
    if (found == vocab_.end()) return std::nullopt;
    return found->second;
}

std::string BertTokenizer::tokenizeChineseCharsIfNeed(std::string_view text) const {
    // Text that unicode::isAscii accepts is returned unchanged, since every range
    // isChineseIdeograph tests lies above ASCII.
    if (!tokenizeChineseChars_ || unicode::isAscii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    forEachCharacter(text, [&](std::string_view character) {
        // Example: "ab中c" becomes "ab 中 c", so the basic tokenizer makes the ideograph its own
        // word.
        if (isChineseIdeograph(firstScalar(character))) {
            out.push_back(' ');
            out.append(character);
            out.push_back(' ');
        } else {
            out.append(character);
        }
    });
    return out;
}

std::vector<std::string> BertTokenizer::tokenize(std::string_view text) const {
    std::vector<std::string> tokens;
    for (const std::string& word : basicTokenizer_.tokenize(tokenizeChineseCharsIfNeed(text))) {
        for (std::string& piece : wordpieceTokenizer_.tokenize(word)) tokens.push_back(std::move(piece));
    }
    return tokens;
}

std::optional<int> BertTokenizer::convertTokenToId(std::string_view token) const {
    if (const std::optional<int> id = idOf(token)) return id;
    return unknownTokenId();
}

std::optional<std::string> BertTokenizer::convertIdToToken(int id) const { return idsToTokens_.token(id); }

// Looked up anew on each call rather than stored; absent when the vocabulary has no "[UNK]".
std::optional<int> BertTokenizer::unknownTokenId() const { return idOf(WordpieceTokenizer::unkToken); }

}  // namespace tokenizers
