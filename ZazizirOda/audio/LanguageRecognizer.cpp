/*
 * Guesses a text's language by decoding it as UTF-8 with ICU and counting letters per script.
 * Along the way it notes letters that tell related languages apart and collects lowercased Latin
 * words. The script with the most letters decides. A fixed table maps single-language scripts to
 * codes. Han, Arabic and Cyrillic are split using the counted marker letters. Latin is settled by
 * matching the collected words against short lists of frequent words.
 */
#include "ZazizirOda/audio/LanguageRecognizer.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>
#include <vector>

namespace zaziziroda {

namespace {

// Scripts that name their language outright.
constexpr std::array<std::pair<UScriptCode, const char*>, 22> kScriptLanguages{{
    {USCRIPT_THAI, "th"},       {USCRIPT_LAO, "lo"},         {USCRIPT_MYANMAR, "my"},    {USCRIPT_KHMER, "km"},
    {USCRIPT_HANGUL, "ko"},     {USCRIPT_GREEK, "el"},       {USCRIPT_HEBREW, "he"},     {USCRIPT_ARMENIAN, "hy"},
    {USCRIPT_GEORGIAN, "ka"},   {USCRIPT_DEVANAGARI, "hi"},  {USCRIPT_BENGALI, "bn"},    {USCRIPT_TAMIL, "ta"},
    {USCRIPT_TELUGU, "te"},     {USCRIPT_KANNADA, "kn"},     {USCRIPT_MALAYALAM, "ml"},  {USCRIPT_GUJARATI, "gu"},
    {USCRIPT_GURMUKHI, "pa"},   {USCRIPT_SINHALA, "si"},     {USCRIPT_TIBETAN, "bo"},    {USCRIPT_ETHIOPIC, "am"},
    {USCRIPT_ORIYA, "or"},      {USCRIPT_THAANA, "dv"},
}};

// Characters of written Cantonese that standard written Chinese does not use.
constexpr std::array<UChar32, 12> kCantoneseMarkers{0x5605, 0x5497, 0x55BA, 0x4F62, 0x5187, 0x5622,
                                                    0x5572, 0x569F, 0x5514, 0x54CB, 0x55F0, 0x54A9};

// A language code with its frequent words, stored as lowercase UTF-8.
struct LatinLanguage {
    const char* code;
    std::unordered_set<std::string> words;
};

// Built once on first use; the order of this list decides ties in guessLatin.
const std::vector<LatinLanguage>& latinLanguages() {
    static const std::vector<LatinLanguage> languages{
        {"en", {"the", "and", "of", "to", "is", "in", "it", "you", "that", "was", "for", "with", "this", "are", "her", "his", "be", "have", "not", "please", "from", "over"}},
        {"fr", {"le", "la", "les", "et", "est", "des", "une", "un", "du", "que", "pas", "je", "vous", "nous", "dans", "pour", "avec", "ce", "il", "sur"}},
        {"de", {"der", "die", "das", "und", "ist", "nicht", "ein", "eine", "ich", "sie", "mit", "zu", "den", "von", "auf", "es", "wir", "auch", "dem", "sich"}},
        {"es", {"el", "los", "las", "y", "es", "que", "una", "del", "por", "con", "para", "no", "muy", "pero", "como", "est\xC3\xA1", "yo", "se", "al", "lo"}},
        {"it", {"il", "gli", "di", "che", "non", "una", "sono", "per", "della", "con", "ma", "io", "questo", "anche", "come", "nel", "alla", "ho", "ci", "sei"}},
        {"pt", {"o", "os", "as", "que", "n\xC3\xA3o", "uma", "um", "com", "para", "do", "da", "em", "eu", "voc\xC3\xAA", "mas", "ele", "isso", "s\xC3\xA3o", "no", "na"}},
        {"nl", {"de", "het", "een", "en", "van", "is", "niet", "ik", "je", "dat", "met", "zijn", "op", "voor", "ook", "maar", "wij", "we", "hij", "er"}},
    };
    return languages;
}

// For each language, counts how many collected words (repeats included) are in its list, and keeps
// the language with the highest count. Only a strictly larger count wins, so ties go to the
// earlier language: ["que"] scores 1 for fr, es and pt and gives "fr". No hit anywhere gives no
// language.
std::optional<std::string> guessLatin(const std::vector<std::string>& words) {
    const char* best = nullptr;
    std::size_t bestHits = 0;
    for (const auto& language : latinLanguages()) {
        std::size_t hits = 0;
        for (const auto& word : words) hits += language.words.count(word);
        if (hits > bestHits) {
            bestHits = hits;
            best = language.code;
        }
    }
    if (best == nullptr) return std::nullopt;
    return std::string(best);
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view text) {
    std::map<UScriptCode, std::size_t> scripts;
    std::size_t kana = 0;
    std::size_t cantonese = 0;
    std::size_t persian = 0;
    std::size_t urdu = 0;
    std::size_t ukrainian = 0;
    std::vector<std::string> latinWords;
    std::string word;
    // Moves the finished word into latinWords; clear() then puts the moved-from string back into a
    // known empty state.
    auto endWord = [&] {
        if (!word.empty()) latinWords.push_back(std::move(word));
        word.clear();
    };

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macros index with 32-bit integers, so longer text is read only up to INT32_MAX bytes.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Decodes one code point and advances i. An ill-formed sequence gives a negative c, which
        // ends the current word like any non-letter.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isalpha(c)) {
            endWord();
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        UScriptCode script = uscript_getScript(c, &status);
        // Letters shared across scripts, or inheriting the script around them, are not counted.
        if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) {
            endWord();
            continue;
        }
        // Kana is tallied separately and then counted as Han, so mixed kana and kanji text
        // competes as one script.
        if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
            ++kana;
            script = USCRIPT_HAN;  // kana and kanji count together as Japanese below
        }
        if (script == USCRIPT_HAN && std::find(kCantoneseMarkers.begin(), kCantoneseMarkers.end(), c) != kCantoneseMarkers.end()) ++cantonese;
        if (script == USCRIPT_ARABIC) {
            // These are marker letters: a single one is enough to switch the result.
            if (c == 0x067E || c == 0x0686 || c == 0x0698 || c == 0x06AF) ++persian;
            if (c == 0x06D2 || c == 0x0679 || c == 0x0688 || c == 0x0691) ++urdu;
        }
        if (script == USCRIPT_CYRILLIC && (c == 0x0456 || c == 0x0457 || c == 0x0454 || c == 0x0491)) ++ukrainian;
        ++scripts[script];
        // Latin letters are lowercased and appended to the current word; a letter of any other
        // script ends it.
        if (script == USCRIPT_LATIN) {
            char buffer[4];
            std::int32_t n = 0;
            bool error = false;
            U8_APPEND(buffer, n, 4, u_tolower(c), error);
            if (!error) word.append(buffer, static_cast<std::size_t>(n));
        } else {
            endWord();
        }
    }
    endWord();
    if (scripts.empty()) return std::nullopt;

    // std::map orders entries by script code, and max_element returns the first maximum, so equal
    // counts go to the lower script code.
    const auto dominant = std::max_element(scripts.begin(), scripts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    for (const auto& [script, code] : kScriptLanguages) {
        if (script == dominant) return std::string(code);
    }
    switch (dominant) {
        case USCRIPT_HAN:
            // Any kana beside Han means Japanese. Urdu markers take precedence over Persian ones
            // when both appear.
            if (kana > 0) return std::string("ja");
            return std::string(cantonese > 0 ? "yue" : "zh");
        case USCRIPT_ARABIC:
            if (urdu > 0) return std::string("ur");
            return std::string(persian > 0 ? "fa" : "ar");
        case USCRIPT_CYRILLIC:
            return std::string(ukrainian > 0 ? "uk" : "ru");
        case USCRIPT_LATIN:
            return guessLatin(latinWords);
        // A dominant script that is neither in the table nor one of these cases yields no
        // language, as does Latin text with no listed word.
        default:
            return std::nullopt;
    }
}

}  // namespace zaziziroda
