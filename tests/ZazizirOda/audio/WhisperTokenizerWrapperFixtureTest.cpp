// The wrapper over the real Whisper tokenizers, multilingual and English-only,
// loaded from their folders the way the engine loads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "Hub/HubApi.h"
#include "Tokenizers/AutoTokenizer.h"
#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"

namespace {

using zaziziroda::SpecialTokens;
using zaziziroda::WhisperTokenizerWrapper;

std::filesystem::path fixtureFolder(const std::string& name) {
    return std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / name;
}

// Loading a vocabulary of 50k entries is the slow part: each tokenizer is
// built once for the whole program.
const WhisperTokenizerWrapper& wrapperFor(const std::string& name) {
    static std::map<std::string, std::unique_ptr<WhisperTokenizerWrapper>> wrappers;
    auto& wrapper = wrappers[name];
    if (!wrapper) {
        const auto folder = fixtureFolder(name);
        wrapper = std::make_unique<WhisperTokenizerWrapper>(
            tokenizers::AutoTokenizer::fromModelFolder(folder, hub::HubApi(), true), folder);
    }
    return *wrapper;
}

const WhisperTokenizerWrapper& multilingual() { return wrapperFor("whisper-multilingual"); }
const WhisperTokenizerWrapper& english() { return wrapperFor("whisper-english"); }

std::vector<std::int64_t> idRange(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(last - first + 1));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// Expected ids come from the fixtures' "added_tokens". Neither vocabulary has
// "<|nospeech|>" (these exports call it "<|nocaptions|>") nor a bare " " (the
// byte-level vocabulary spells the space "Ġ"), and the English export has no
// timestamp tokens at all. Both name "<|endoftext|>" as their unknown token,
// so those lookups answer the unknown id rather than nothing, and the fixed
// fallback ids must not appear.
TEST(WhisperTokenizerWrapperOnRealTokenizers, ResolvesSpecialTokens) {
    struct Case {
        const char* name;
        const WhisperTokenizerWrapper& wrapper;
        SpecialTokens expected;
    };
    const Case cases[] = {
        {"multilingual", multilingual(),
         SpecialTokens{.endToken = 50257,
                       .englishToken = 50259,
                       .noSpeechToken = 50257,  // unknown
                       .noTimestampsToken = 50363,
                       .specialTokenBegin = 50257,
                       .startOfPreviousToken = 50361,
                       .startOfTranscriptToken = 50258,
                       .timeTokenBegin = 50364,
                       .transcribeToken = 50359,
                       .translateToken = 50358,
                       .whitespaceToken = 50257}},  // unknown
        {"english", english(),
         SpecialTokens{.endToken = 50256,
                       .englishToken = 50258,
                       .noSpeechToken = 50256,  // unknown
                       .noTimestampsToken = 50362,
                       .specialTokenBegin = 50256,
                       .startOfPreviousToken = 50360,
                       .startOfTranscriptToken = 50257,
                       .timeTokenBegin = 50256,  // unknown: no timestamp tokens
                       .transcribeToken = 50358,
                       .translateToken = 50357,
                       .whitespaceToken = 50256}},  // unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wrapper.specialTokens(), c.expected);
        // The space itself is in the vocabulary under its byte-level name.
        EXPECT_EQ(c.wrapper.convertTokenToId("\xC4\xA0"), 220);
    }
}

TEST(WhisperTokenizerWrapperOnRealTokenizers, CollectsLanguageTokens) {
    const auto& wrapper = multilingual();
    // Every code of the language table has its token except "yue", which
    // this export predates and which answers the unknown id: left out.
    const auto ids = idRange(50259, 50357);
    EXPECT_EQ(wrapper.allLanguageTokens(), std::set<std::int64_t>(ids.begin(), ids.end()));

    const std::pair<const char*, std::int64_t> lookups[] = {
        {"<|en|>", 50259}, {"<|zh|>", 50260}, {"<|de|>", 50261}, {"<|fr|>", 50265},
        {"<|ja|>", 50266}, {"<|he|>", 50279}, {"<|th|>", 50289}, {"<|yue|>", 50257},
    };
    for (const auto& [token, id] : lookups) {
        EXPECT_EQ(wrapper.convertTokenToId(token), id) << token;
        if (id != 50257) {
            EXPECT_EQ(wrapper.convertIdToToken(id), token) << token;
        }
    }

    // The English export spells Hebrew "<|iw|>", which the table does not
    // know, so its id is the one gap.
    auto englishIds = idRange(50258, 50356);
    std::erase(englishIds, 50278);
    EXPECT_EQ(english().convertIdToToken(50278), "<|iw|>");
    EXPECT_EQ(english().allLanguageTokens(), std::set<std::int64_t>(englishIds.begin(), englishIds.end()));
}

TEST(WhisperTokenizerWrapperOnRealTokenizers, SplitsDecodedSequencesIntoWords) {
    struct Case {
        const char* name;
        const WhisperTokenizerWrapper& wrapper;
        std::vector<std::int64_t> ids;
        std::vector<std::string> words;
        std::vector<std::vector<std::int64_t>> wordTokens;
    };
    const Case cases[] = {
        // " Hello, world! It's a fine day." after the prompt: "'s" joins the
        // word before it, punctuation stands alone, specials stand alone.
        {"multilingual english",
         multilingual(),
         {50258, 50259, 50359, 50363, 2425, 11, 1002, 0, 467, 311, 257, 2489, 786, 13, 50257},
         {"<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|notimestamps|>", " Hello", ",", " world", "!", " It's",
          " a", " fine", " day", ".", "<|endoftext|>"},
         {{50258}, {50259}, {50359}, {50363}, {2425}, {11}, {1002}, {0}, {467, 311}, {257}, {2489}, {786}, {13}, {50257}}},
        {"english-only english",
         english(),
         {50257, 50362, 18435, 11, 995, 0, 632, 338, 257, 3734, 1110, 13, 50256},
         {"<|startoftranscript|>", "<|notimestamps|>", " Hello", ",", " world", "!", " It's", " a", " fine", " day", ".",
          "<|endoftext|>"},
         {{50257}, {50362}, {18435}, {11}, {995}, {0}, {632, 338}, {257}, {3734}, {1110}, {13}, {50256}}},
        // "我们今天去公园散步。": 园 and 散 are each spread over two ids and
        // must come out whole; every other id ends on a character boundary.
        {"chinese",
         multilingual(),
         {50258, 50260, 50359, 50363, 15003, 12074, 6734, 13545, 3919, 255, 7017, 96, 31429, 1543, 50257},
         {"<|startoftranscript|>", "<|zh|>", "<|transcribe|>", "<|notimestamps|>", "\xE6\x88\x91\xE4\xBB\xAC",
          "\xE4\xBB\x8A\xE5\xA4\xA9", "\xE5\x8E\xBB", "\xE5\x85\xAC", "\xE5\x9B\xAD", "\xE6\x95\xA3", "\xE6\xAD\xA5",
          "\xE3\x80\x82", "<|endoftext|>"},
         {{50258}, {50260}, {50359}, {50363}, {15003}, {12074}, {6734}, {13545}, {3919, 255}, {7017, 96}, {31429},
          {1543}, {50257}}},
        // Cut after the first id of 园: the unfinished character still forms
        // a last word, so every id keeps a word.
        {"chinese cut inside a character",
         multilingual(),
         {15003, 12074, 3919},
         {"\xE6\x88\x91\xE4\xBB\xAC", "\xE4\xBB\x8A\xE5\xA4\xA9", "\xEF\xBF\xBD"},
         {{15003}, {12074}, {3919}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = c.wrapper.splitToWordTokens(c.ids);
        EXPECT_EQ(split.words, c.words);
        EXPECT_EQ(split.wordTokens, c.wordTokens);
    }
}

}  // namespace
