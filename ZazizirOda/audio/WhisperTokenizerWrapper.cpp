/*
 * Adapts a general tokenizer to the engine's interface. The constructor resolves the special ids
 * once and collects the language tokens, and the id conversions pass straight through.
 * splitToWordTokens picks one of two splitters by the dominant language of the text ids.
 * splitTokensOnSpaces builds on splitTokensOnUnicode, merging its character groups into words. The
 * helpers decode UTF-8 to code points, turning ill-formed bytes into U+FFFD, which the unicode
 * splitter uses to spot a group that ends inside a character.
 */
#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "ZazizirOda/audio/LanguageRecognizer.h"
#include "ZazizirOda/core/Constants.h"
#include "platform/base/Precondition.h"

namespace zaziziroda {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// ICU's U8_NEXT turns each ill-formed or truncated sequence into a negative value, stored as
// U+FFFD. A multi-byte character cut short by a group boundary therefore shows up as a
// replacement. The length is capped at INT32_MAX because U8_NEXT indexes with int32.
std::u32string codePoints(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        result.push_back(static_cast<char32_t>(c < 0 ? kReplacement : c));
    }
    return result;
}

// A token the vocabulary cannot answer yields the given fallback id.
std::int64_t lookUp(const tokenizers::Tokenizer& tokenizer, std::string_view text, std::int64_t fallback) {
    return tokenizer.convertTokenToId(text).value_or(fallback);
}

SpecialTokens lookUpSpecialTokens(const tokenizers::Tokenizer& tokenizer) {
    // specialTokenBegin uses the same lookup as endToken, so every id below end-of-text counts as
    // text in the splitters.
    return SpecialTokens{
        .endToken = lookUp(tokenizer, "<|endoftext|>", 50257),
        .englishToken = lookUp(tokenizer, "<|en|>", 50259),
        .noSpeechToken = lookUp(tokenizer, "<|nospeech|>", 50362),
        .noTimestampsToken = lookUp(tokenizer, "<|notimestamps|>", 50363),
        .specialTokenBegin = lookUp(tokenizer, "<|endoftext|>", 50257),
        .startOfPreviousToken = lookUp(tokenizer, "<|startofprev|>", 50361),
        .startOfTranscriptToken = lookUp(tokenizer, "<|startoftranscript|>", 50258),
        .timeTokenBegin = lookUp(tokenizer, "<|0.00|>", 50364),
        .transcribeToken = lookUp(tokenizer, "<|transcribe|>", 50359),
        .translateToken = lookUp(tokenizer, "<|translate|>", 50358),
        .whitespaceToken = lookUp(tokenizer, " ", 220),
    };
}

// Horizontal white space: space separators and the tab.
bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Trims blanks from both ends, then asks for exactly one code point that ICU classes as
// punctuation. For example, " ," qualifies while " ,." and "" do not.
bool isLonePunctuation(const std::u32string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return end - begin == 1 && u_ispunct(static_cast<UChar32>(text[begin]));
}

bool writtenWithoutSpaces(const std::optional<std::string>& language) {
    static constexpr std::array<std::string_view, 6> kCodes{"zh", "ja", "th", "lo", "my", "yue"};
    return language && std::find(kCodes.begin(), kCodes.end(), *language) != kCodes.end();
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::unique_ptr<const tokenizers::Tokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    VELMORAND_PRECONDITION(tokenizer_ != nullptr, "WhisperTokenizerWrapper needs a tokenizer");
    specialTokens_ = lookUpSpecialTokens(*tokenizer_);
    // A language joins the set only when its token exists and lies above specialTokenBegin.
    for (const auto& [name, code] : Constants::languages()) {
        const auto id = tokenizer_->convertTokenToId("<|" + code + "|>");
        if (id && *id > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*id);
    }
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(std::string_view text) const { return tokenizer_->encode(text); }

std::string WhisperTokenizerWrapper::decode(const std::vector<std::int64_t>& tokens) const { return tokenizer_->decode(tokens); }

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const {
    return tokenizer_->convertTokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const {
    return tokenizer_->convertIdToToken(id);
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const {
    std::vector<std::int64_t> textTokens;
    // Only text ids go to language detection, so special and timestamp ids do not sway it; the
    // chosen splitter still gets every id.
    std::copy_if(tokenIds.begin(), tokenIds.end(), std::back_inserter(textTokens),
                 [&](std::int64_t id) { return id < specialTokens_.specialTokenBegin; });
    const auto language = dominantLanguage(tokenizer_->decode(textTokens));
    // With no dominant language found, the text is split on spaces.
    return writtenWithoutSpaces(language) ? splitTokensOnUnicode(tokenIds) : splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const {
    WordTokens result;
    if (tokens.empty()) return result;
    // The decoding of all ids is the reference for telling a genuine U+FFFD from a character split
    // between ids.
    const std::u32string full = codePoints(tokenizer_->decode(tokens));
    std::vector<std::int64_t> group;
    std::size_t offset = 0;  // code points of the groups completed so far
    for (std::int64_t token : tokens) {
        group.push_back(token);
        std::string decoded = tokenizer_->decode(group);
        const std::u32string points = codePoints(decoded);
        // Only the first replacement in the group is checked against the full decoding.
        const std::size_t replacement = points.find(static_cast<char32_t>(kReplacement));
        // A replacement character is genuine when the decoding of all ids has
        // one at the same place; otherwise the group still ends in the middle
        // of a character and must take the next id.
        const bool complete = replacement == std::u32string::npos ||
                              (offset + replacement < full.size() && full[offset + replacement] == kReplacement);
        // At the very end, trailing ids that never complete a character decode to U+FFFD in the
        // full text too, so the last group still passes here.
        if (!complete) continue;
        // The offset grows by the group's code points, so the next group's replacement positions
        // line up with the full decoding.
        offset += points.size();
        result.words.push_back(std::move(decoded));
        result.wordTokens.push_back(std::move(group));
        group.clear();
    }
    return result;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const {
    WordTokens pieces = splitTokensOnUnicode(tokens);
    WordTokens result;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) {
        std::string& text = pieces.words[i];
        std::vector<std::int64_t>& ids = pieces.wordTokens[i];
        // A piece that starts with a special id always becomes a word of its own.
        const bool special = !ids.empty() && ids.front() >= specialTokens_.specialTokenBegin;
        const bool withSpace = !text.empty() && text.front() == ' ';
        // A piece starts a new word when it is special, begins with a space, is lone punctuation,
        // or comes first. Otherwise it is appended to the previous word. For example, pieces "
        // hel", "lo", "," give " hello" and ",".
        if (special || withSpace || isLonePunctuation(codePoints(text)) || result.words.empty()) {
            result.words.push_back(std::move(text));
            result.wordTokens.push_back(std::move(ids));
        } else {
            result.words.back() += text;
            auto& last = result.wordTokens.back();
            last.insert(last.end(), ids.begin(), ids.end());
        }
    }
    return result;
}

}  // namespace zaziziroda
