/*
 * Tests the tokenizer wrapper against a small in-memory vocabulary served by SyntheticTokenizer,
 * and also checks that tokenizer's UTF-8 repair and dominantLanguage from LanguageRecognizer.
 * Every test builds its own wrapper through makeWrapper, so a test that erases or renames
 * vocabulary entries touches no other test. The wrapper tests cover four areas: the special-token
 * lookup, the fixed fallback ids used when the tokenizer answers nothing, plain pass-through
 * calls, and the splitting of id sequences into words. The splitting cases include characters
 * whose bytes are spread over two ids.
 */
#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"

#include <gtest/gtest.h>

#include "ZazizirOda/audio/LanguageRecognizer.h"
#include "tests/ZazizirOda/audio/SyntheticTokenizer.h"

namespace {

using velmorand_test::SyntheticTokenizer;
using zaziziroda::WhisperTokenizerWrapper;

// A Whisper-like vocabulary: text pieces below 100, special tokens from 100.
std::map<std::int64_t, std::string> whisperVocabulary() {
    // Ids 7 and 8 together spell two characters, with the first character's bytes cut across the
    // id boundary. Ids 10 and 11 spell one character. Id 13 is a complete U+FFFD. Id 6 is the bare
    // space the wrapper looks up as its whitespace token, and 110 is the first timestamp token.
    return {
        {1, " Hello"},      {2, ","},            {3, " world"},      {4, " wor"},
        {5, "ld"},          {6, " "},            {7, "\xE4\xBD"},    {8, "\xA0\xE5\xA5\xBD"},
        {9, "\xE4\xB8\x96"}, {10, "\xE7\x95"},   {11, "\x8C"},       {12, "!"},
        {13, "\xEF\xBF\xBD"},
        {100, "<|endoftext|>"}, {101, "<|startoftranscript|>"}, {102, "<|en|>"}, {103, "<|zh|>"},
        {104, "<|de|>"},   {105, "<|translate|>"}, {106, "<|transcribe|>"}, {107, "<|startofprev|>"},
        {108, "<|nospeech|>"}, {109, "<|notimestamps|>"}, {110, "<|0.00|>"},
    };
}

// The vocabulary is taken by value so a test can pass an edited copy. With unknown left as nullopt
// the synthetic tokenizer answers nothing for text it lacks; with a value it answers that id
// instead.
std::unique_ptr<WhisperTokenizerWrapper> makeWrapper(std::map<std::int64_t, std::string> vocabulary = whisperVocabulary(),
                                                     std::optional<std::int64_t> unknown = std::nullopt) {
    return std::make_unique<WhisperTokenizerWrapper>(std::make_unique<SyntheticTokenizer>(std::move(vocabulary), unknown));
}

// specialTokenBegin is expected to equal endToken. allLanguageTokens holds only 102 to 104, the
// three language codes present in this vocabulary.
TEST(WhisperTokenizerWrapper, LooksUpSpecialTokensInTheVocabulary) {
    const auto wrapper = makeWrapper();
    const auto& t = wrapper->specialTokens();
    EXPECT_EQ(t.endToken, 100);
    EXPECT_EQ(t.specialTokenBegin, t.endToken);
    EXPECT_EQ(t.startOfTranscriptToken, 101);
    EXPECT_EQ(t.englishToken, 102);
    EXPECT_EQ(t.translateToken, 105);
    EXPECT_EQ(t.transcribeToken, 106);
    EXPECT_EQ(t.startOfPreviousToken, 107);
    EXPECT_EQ(t.noSpeechToken, 108);
    EXPECT_EQ(t.noTimestampsToken, 109);
    EXPECT_EQ(t.timeTokenBegin, 110);
    EXPECT_EQ(t.whitespaceToken, 6);
    EXPECT_EQ(wrapper->allLanguageTokens(), (std::set<std::int64_t>{102, 103, 104}));
}

// The first block removes both entries and sets no unknown id, so the lookups come back empty and
// the wrapper uses the fixed ids 50362 and 220.
TEST(WhisperTokenizerWrapper, FallsBackOnlyWhenTheTokenizerAnswersNothing) {
    auto vocabulary = whisperVocabulary();
    vocabulary.erase(108);  // no "<|nospeech|>"
    vocabulary.erase(6);    // no " "
    {
        const auto wrapper = makeWrapper(vocabulary);
        EXPECT_EQ(wrapper->specialTokens().noSpeechToken, 50362);
        EXPECT_EQ(wrapper->specialTokens().whitespaceToken, 220);
    }
    {
        // A tokenizer with an unknown token answers every missing text with
        // it: that answer is taken as it is.
        vocabulary[3] = "<|unk|>";
        // Id 3 is renamed and also named as the unknown id, so every failed lookup answers 3.
        const auto wrapper = makeWrapper(vocabulary, 3);
        EXPECT_EQ(wrapper->specialTokens().noSpeechToken, 3);
        EXPECT_EQ(wrapper->specialTokens().whitespaceToken, 3);
        // Unknown language codes answer 3, at or below the first special id: not languages.
        EXPECT_EQ(wrapper->allLanguageTokens(), (std::set<std::int64_t>{102, 103, 104}));
    }
}

// encode picks " world" as one piece (3) rather than " wor" plus "ld". decode keeps special tokens
// in its text. An id outside the vocabulary converts to nullopt.
TEST(WhisperTokenizerWrapper, PassesCallsThrough) {
    const auto wrapper = makeWrapper();
    EXPECT_EQ(wrapper->encode(" Hello, world"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(wrapper->decode({101, 1, 2}), "<|startoftranscript|> Hello,");
    EXPECT_EQ(wrapper->convertTokenToId("<|de|>"), 104);
    EXPECT_EQ(wrapper->convertIdToToken(3), " world");
    EXPECT_EQ(wrapper->convertIdToToken(999), std::nullopt);
}

// An empty id list gives empty words and empty groups.
TEST(WhisperTokenizerWrapper, SplitsEnglishOnSpacesAndPunctuation) {
    const auto wrapper = makeWrapper();
    EXPECT_EQ(wrapper->splitToWordTokens({}), zaziziroda::WordTokens{});
    struct Case {
        std::vector<std::int64_t> ids;
        std::vector<std::string> words;
        std::vector<std::vector<std::int64_t>> wordTokens;
    };
    // In the second case, "ld" has no leading space, so it joins " wor" into one word. In the
    // third, each special token and the "!" stand alone.
    const Case cases[] = {
        {{1, 2, 3}, {" Hello", ",", " world"}, {{1}, {2}, {3}}},
        {{4, 5}, {" world"}, {{4, 5}}},
        {{101, 102, 1, 4, 5, 12, 100}, {"<|startoftranscript|>", "<|en|>", " Hello", " world", "!", "<|endoftext|>"},
         {{101}, {102}, {1}, {4, 5}, {12}, {100}}},
    };
    for (const auto& c : cases) {
        const auto split = wrapper->splitToWordTokens(c.ids);
        EXPECT_EQ(split.words, c.words);
        EXPECT_EQ(split.wordTokens, c.wordTokens);
    }
}

// Decoding id 7 alone leaves an unfinished character, so the group grows to {7, 8}. The word is
// then both characters that id 8 completes.
TEST(WhisperTokenizerWrapper, SplitsChineseAtCompleteCharacters) {
    const auto wrapper = makeWrapper();
    // 你 is spread over ids 7 and 8 (which also carries 好); 界 over 10 and 11.
    const auto split = wrapper->splitToWordTokens({103, 7, 8, 9, 10, 11});
    EXPECT_EQ(split.words, (std::vector<std::string>{"<|zh|>", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xB8\x96", "\xE7\x95\x8C"}));
    EXPECT_EQ(split.wordTokens, (std::vector<std::vector<std::int64_t>>{{103}, {7, 8}, {9}, {10, 11}}));
}

// Id 13 is not merged with its neighbours even though it decodes to the same U+FFFD a partial
// character would.
TEST(WhisperTokenizerWrapper, KeepsGenuineReplacementCharacters) {
    const auto wrapper = makeWrapper();
    // Id 13 is a real U+FFFD in the text: its group is complete at once.
    const auto split = wrapper->splitToWordTokens({7, 8, 13, 9});
    EXPECT_EQ(split.wordTokens, (std::vector<std::vector<std::int64_t>>{{7, 8}, {13}, {9}}));
}

TEST(WhisperTokenizerWrapper, TrailingPartialCharacterKeepsItsIds) {
    const auto wrapper = makeWrapper();
    // The text ends inside 界: the whole decoding ends in U+FFFD at the same
    // place as the last group's, so that group counts as complete and no id
    // is lost.
    const auto split = wrapper->splitToWordTokens({7, 8, 9, 10});
    EXPECT_EQ(split.wordTokens, (std::vector<std::vector<std::int64_t>>{{7, 8}, {9}, {10}}));
    // The last word is the repaired form of the unfinished bytes, not an empty string.
    EXPECT_EQ(split.words.back(), "\xEF\xBF\xBD");
}

// A truncated sequence becomes one U+FFFD, as does a stray continuation byte. A complete sequence
// is left as it is. The three-byte ED A0 80 encodes a surrogate and yields one U+FFFD per byte.
TEST(SyntheticTokenizer, ReplacesIllFormedUtf8LikeARealDecoder) {
    using velmorand_test::SyntheticTokenizer;
    EXPECT_EQ(SyntheticTokenizer::repairUtf8("a\xE4\xBD"), "a\xEF\xBF\xBD");
    EXPECT_EQ(SyntheticTokenizer::repairUtf8("\xA0" "b"), "\xEF\xBF\xBD" "b");
    EXPECT_EQ(SyntheticTokenizer::repairUtf8("\xE4\xBD\xA0"), "\xE4\xBD\xA0");
    EXPECT_EQ(SyntheticTokenizer::repairUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each text maps to a bare code such as "en" or "yue", never a language name. Text with only
// digits and punctuation gives nullopt, and so does empty text.
TEST(LanguageRecognizer, AnswersBareCodes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"The quick brown fox jumps over the lazy dog.", "en"},
        {"Der schnelle braune Fuchs springt \xC3\xBC" "ber den faulen Hund und die Katze.", "de"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", "zh"},
        {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C", "ja"},
        {"\xE4\xBD\xA2\xE5\x96\xBA\xE5\xBA\xA6", "yue"},
        {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5", "th"},
        {"\xE0\xBA\xAA\xE0\xBA\xB0\xE0\xBA\x9A\xE0\xBA\xB2\xE0\xBA\x8D\xE0\xBA\x94\xE0\xBA\xB5", "lo"},
        {"\xE1\x80\x99\xE1\x80\x84\xE1\x80\xBA\xE1\x80\xB9\xE1\x80\x82\xE1\x80\x9C\xE1\x80\xAC", "my"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "ru"},
        {"123, 456!", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(zaziziroda::dominantLanguage(text), code) << text;
}

}  // namespace
