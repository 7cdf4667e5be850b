/*
 * Builds a self-contained Whisper tokenizer for tests. The constructor places every special id
 * relative to the language count and records each named special token in two maps, one from id to
 * text and one from text to id; ordinary ids fall back to " t<id>" unless the caller gave them a
 * text. textOf is the one lookup that decode, convertIdToToken and splitToWordTokens all go
 * through, so they agree on every text. encode is a rough inverse: it splits at blanks and maps
 * each word back through the caller's texts or the " t<id>" form.
 */
#include "TestTokenizer.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "ZazizirOda/core/Constants.h"

namespace velmorand_test {

namespace {

// Puts "en" first and "yue" last, with the other codes in the order the engine's list gives them.
// A count below 100 keeps only the first `count` codes, so a count of 2 gives "en" and the first
// other code.
std::vector<std::string> languageCodesInOrder(std::int64_t count) {
    std::vector<std::string> codes{"en"};
    for (const std::string& code : zaziziroda::Constants::languageCodes()) {
        if (code != "en" && code != "yue") codes.push_back(code);
    }
    codes.push_back("yue");
    if (count < 100) codes.erase(codes.begin() + count, codes.end());
    return codes;
}

}  // namespace

TestTokenizer::TestTokenizer(std::int64_t vocabularySize, std::int64_t languageCount,
                             std::map<std::int64_t, std::string> texts)
    : vocabularySize_(vocabularySize), texts_(std::move(texts)) {
    // Worked example with the default 99 languages: the languages take 50259..50357 and translate
    // is 50358. Then come transcribe 50359, start of LM 50360, start of previous 50361, no speech
    // 50362 and no timestamps 50363, and the timestamps begin at 50364.
    const std::int64_t languageBegin = 50259;
    // Registers a special token in both directions, so both convertTokenToId and textOf find it; a
    // later call for the same id overwrites its text.
    auto name = [&](std::int64_t id, const std::string& text) {
        specialTexts_[id] = text;
        specialIds_[text] = id;
    };
    // The end token is also the start of the special range, so splitToWordTokens treats every id
    // from 50257 up as special.
    special_.endToken = 50257;
    special_.specialTokenBegin = 50257;
    special_.startOfTranscriptToken = 50258;
    special_.englishToken = languageBegin;
    special_.translateToken = languageBegin + languageCount;
    special_.transcribeToken = special_.translateToken + 1;
    special_.startOfPreviousToken = special_.translateToken + 3;
    special_.noSpeechToken = special_.translateToken + 4;
    special_.noTimestampsToken = special_.translateToken + 5;
    special_.timeTokenBegin = special_.translateToken + 6;
    special_.whitespaceToken = 220;
    name(special_.endToken, "<|endoftext|>");
    name(special_.startOfTranscriptToken, "<|startoftranscript|>");
    name(special_.translateToken, "<|translate|>");
    name(special_.transcribeToken, "<|transcribe|>");
    name(special_.translateToken + 2, "<|startoflm|>");
    name(special_.startOfPreviousToken, "<|startofprev|>");
    name(special_.noSpeechToken, "<|nospeech|>");
    name(special_.noTimestampsToken, "<|notimestamps|>");
    const auto codes = languageCodesInOrder(languageCount);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::int64_t id = languageBegin + static_cast<std::int64_t>(i);
        name(id, "<|" + codes[i] + "|>");
        languageTokens_.insert(id);
    }
    // Every id from the first timestamp to the vocabulary's end gets a timestamp text in 0.02 s
    // steps; with 51865 ids the last id, 51864, reads "<|30.00|>".
    for (std::int64_t id = special_.timeTokenBegin; id < vocabularySize_; ++id) {
        char text[32];
        std::snprintf(text, sizeof text, "<|%.2f|>", static_cast<double>(id - special_.timeTokenBegin) * 0.02);
        name(id, text);
    }
    // emplace leaves an existing entry alone, so a caller's own text for 220 is kept; otherwise
    // 220 decodes as a single blank.
    texts_.emplace(220, " ");
}

// A special text wins over the caller's text for the same id, and any other id falls back to "
// t<id>", so id 5 decodes as " t5".
std::string TestTokenizer::textOf(std::int64_t id) const {
    if (const auto found = specialTexts_.find(id); found != specialTexts_.end()) return found->second;
    if (const auto found = texts_.find(id); found != texts_.end()) return found->second;
    return " t" + std::to_string(id);
}

// Each word is matched by a scan of the caller's texts in ascending id order, so the lowest id
// wins when two ids share a text. A word found there gets that id; otherwise one in " t<id>" form
// is parsed, and anything else is dropped. Special-token texts are not looked up here.
std::vector<std::int64_t> TestTokenizer::encode(std::string_view text) const {
    // Only the words this tokenizer was given texts for, and " t<id>".
    std::vector<std::int64_t> ids;
    std::size_t at = 0;
    while (at < text.size()) {
        // Searching from at + 1 keeps a leading blank with its own word: " hello world" splits
        // into " hello" and " world", with no empty word.
        std::size_t next = text.find(' ', at + 1);
        if (next == std::string_view::npos) next = text.size();
        const std::string word(text.substr(at, next - at));
        bool found = false;
        for (const auto& [id, known] : texts_) {
            if (known == word) {
                ids.push_back(id);
                found = true;
                break;
            }
        }
        if (!found && word.rfind(" t", 0) == 0) ids.push_back(std::stoll(word.substr(2)));
        at = next;
    }
    return ids;
}

std::string TestTokenizer::decode(const std::vector<std::int64_t>& tokens) const {
    std::string text;
    for (const std::int64_t id : tokens) text += textOf(id);
    return text;
}

// Only names registered by the constructor resolve; a plain text token such as " t5" gives
// nullopt.
std::optional<std::int64_t> TestTokenizer::convertTokenToId(std::string_view token) const {
    if (const auto found = specialIds_.find(std::string(token)); found != specialIds_.end()) return found->second;
    return std::nullopt;
}

// Ids outside [0, vocabularySize) give nullopt, and every id inside the range has some text.
std::optional<std::string> TestTokenizer::convertIdToToken(std::int64_t id) const {
    if (id < 0 || id >= vocabularySize_) return std::nullopt;
    return textOf(id);
}

// Worked example with texts {7: "ing"}: ids [5, 7, 50257, 7] give the words " t5ing",
// "<|endoftext|>" and "ing", and the word tokens [5, 7], [50257] and [7].
zaziziroda::WordTokens TestTokenizer::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const {
    zaziziroda::WordTokens split;
    for (const std::int64_t id : tokenIds) {
        const std::string text = textOf(id);
        // The last condition keeps a text piece from joining the word of a special token that
        // precedes it.
        const bool startsWord = split.words.empty() || id >= special_.specialTokenBegin || text.starts_with(' ') ||
                                split.wordTokens.back().back() >= special_.specialTokenBegin;
        if (startsWord) {
            split.words.push_back(text);
            split.wordTokens.push_back({id});
        } else {
            split.words.back() += text;
            split.wordTokens.back().push_back(id);
        }
    }
    return split;
}

// Throws std::invalid_argument for a code that has no token.
std::int64_t TestTokenizer::languageToken(const std::string& code) const {
    const auto id = convertTokenToId("<|" + code + "|>");
    if (!id) throw std::invalid_argument("no language token for " + code);
    return *id;
}

// Rounds to the nearest step, so 1.0 s maps to timeTokenBegin + 50 even when the division lands
// just below 50. Nothing checks the result against the vocabulary.
std::int64_t TestTokenizer::timestampToken(double seconds) const {
    return special_.timeTokenBegin + static_cast<std::int64_t>(std::lround(seconds / 0.02));
}

}  // namespace velmorand_test
