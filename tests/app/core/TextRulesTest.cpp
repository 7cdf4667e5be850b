/*
 * Checks the text rules behind dictation: cleanTranscription, trimWhitespace, containsCanonically
 * and graphemePrefix. Fixed cases pin down markers, the placeholder phrase, Unicode white space
 * and ill-formed UTF-8. A randomized test then compares the two text functions with reference
 * versions built on ICU regular expressions and ICU's UTF-8 stepping macros. That comparison runs
 * on thousands of generated strings.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/TextRules.h"

namespace app {
namespace {

TEST(TextRules, CleaningRemovesMarkersAndPlaceholderAndFoldsWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Text that only looks like a marker stays: "<|not closed" never closes, and "<|a|b|>" holds a
    // bar, so the marker pattern cannot match either.
    const Case cases[] = {
        {"<|en|>  Hello   world\nWaiting for speech...", "Hello world"},
        {"<|startoftranscript|><|en|><|transcribe|> Waiting for speech...", ""},
        {"a <|0.00|>b<|1.20|>  c", "a b c"},
        {"waiting for speech... stays", "waiting for speech... stays"},  // case-sensitive
        {"x\u00A0\u2003y\u3000", "x y"},                                    // Unicode spaces, not just ASCII
        {"<|not closed", "<|not closed"},
        {"<|a|b|>", "<|a|b|>"},  // a marker holds no bar
        {"\n\t\u2028 ", ""},
    };
    // Streaming the input names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(cleanTranscription(c.in), c.out) << c.in;
}

TEST(TextRules, TrimUsesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhitespace("\u00A0\u2009 text \u0085\n"), "text");
    EXPECT_EQ(trimWhitespace("\u200Btext"), "\u200Btext");  // zero-width space is not white space
    EXPECT_EQ(trimWhitespace(""), "");
}

// Ill-formed bytes are pasted as U+FFFD, one per maximal ill-formed subpart,
// and are never white space; white space beyond ASCII folds like a blank.
TEST(TextRules, IllFormedBytesAndWhiteSpaceBeyondAscii) {
    // These bytes are the UTF-8 encoding of U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\x80hello\xBF", r + "hello" + r},                      // lone continuation bytes
        {" \x80 \x80 ", r + " " + r},
        {"a\xE3\x80 b", "a" + r + " b"},                          // U+3000 cut short is no white space
        {"\u3000a\u3000\u3000b\u3000", "a b"},
        {"\u00A0a\u00A0\u00A0b\u00A0", "a b"},
        {"a\u3000\x80\u00A0b", "a " + r + " b"},
        {"<|\xFF|>x", "x"},                                        // a marker may hold any character
        {"\xC0<|en|>\xC0", r + r},
        {"Waiting for \xFFspeech...", "Waiting for " + r + "speech..."},
        {"Waiting for <|x|>speech...", ""},                         // the marker goes first
        {"WaitWaiting for speech...ing for speech...", "Waiting for speech..."},  // removed once, left to right
        {"<|<|a|>", "<|"},
        {"<||>", ""},
        {"a<|b|c|>d<|e|>", "a<|b|c|>d"},
    };
    // PrintToString escapes raw bytes, so ill-formed input stays readable in a failure message.
    for (const Case& c : cases) EXPECT_EQ(cleanTranscription(c.in), c.out) << ::testing::PrintToString(c.in);

    EXPECT_EQ(trimWhitespace("\u3000\u00A0text\u00A0\u3000"), "text");
    EXPECT_EQ(trimWhitespace("\x80 text \x80"), "\x80 text \x80");       // kept as they are, and not trimmed past
    EXPECT_EQ(trimWhitespace("\x80\u3000"), "\x80");
    EXPECT_EQ(trimWhitespace("\u3000\xE3\x80"), "\xE3\x80");
}

// The rules as they were written with the regular expressions and the
// UTF-8 stepping of the Unicode library: the reference the hand-written
// scanning must reproduce exactly.
std::string referenceTrim(std::string_view text) {
    // ICU's U8_NEXT and U8_PREV macros read unsigned bytes with 32-bit indexes.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        // U8_NEXT steps over one code point or one ill-formed sequence and gives a negative c for
        // the latter. The loop therefore stops at the first ill-formed or non-white character, and
        // ill-formed bytes are never trimmed.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    // Stopping at start keeps the backward scan out of the part already trimmed. All-white text
    // ends with start equal to length and returns empty.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

icu::UnicodeString referenceReplaceAll(const icu::UnicodeString& text, const char* pattern,
                                       const icu::UnicodeString& with) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), text, 0, status);
    // A bad pattern throws logic_error and a failed replacement throws runtime_error; each carries
    // the pattern as its message.
    if (U_FAILURE(status)) throw std::logic_error(pattern);
    icu::UnicodeString result = matcher.replaceAll(with, status);
    if (U_FAILURE(status)) throw std::runtime_error(pattern);
    return result;
}

std::string referenceClean(std::string_view text) {
    // fromUTF8 turns ill-formed bytes into U+FFFD, which is where the reference output gets its
    // replacement characters.
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // Markers are removed first, then the phrase. As a result, "Waiting for <|x|>speech..."
    // becomes the phrase and then disappears. [^|]* also lets "<||>" count as a marker.
    s = referenceReplaceAll(s, "<\\|[^|]*\\|>", icu::UnicodeString());
    // findAndReplace scans once from left to right, so an occurrence formed by a removal is not
    // removed again.
    s.findAndReplace(icu::UnicodeString::fromUTF8("Waiting for speech..."), icu::UnicodeString());
    // Each run of ICU \s white space becomes a single blank.
    s = referenceReplaceAll(s, "\\s+", icu::UnicodeString(u" "));
    std::string out;
    s.toUTF8String(out);
    return referenceTrim(out);
}

TEST(TextRules, CleaningAndTrimmingMatchTheRegularExpressionsOnRandomText) {
    // The pieces are chosen so that random joins create new boundaries. They include split markers
    // and split placeholder phrases, truncated, overlong and surrogate sequences, bytes beyond
    // U+10FFFF, and NUL.
    const std::vector<std::string> pieces = {
        "<|", "|>", "|", "<", ">", "a", "Z", ".", " ", "\t", "\n", "\r\n", "\v", "\f",
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
        "\u200B", "\uFEFF", "\u00E9", "e\u0301", "\u4E2D", "\U0001F600", "\xEF\xBF\xBD", "\x80", "\xBF", "\xC3",
        "\xE3\x80", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\xF4\x90\x80\x80", std::string(1, '\0'),
        "Waiting for speech...", "Waiting", " for speech...", "Wait", "ing for speech...", "<|en|>", "<|0.00|>"};
    // A fixed seed makes every run test the same strings.
    std::mt19937 random(11);
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        // Zero to nine pieces, so the empty string is tested too.
        const int count = static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ASSERT_EQ(cleanTranscription(text), referenceClean(text)) << ::testing::PrintToString(text);
        // Trimming works on the raw text, so here ill-formed bytes reach it unconverted.
        ASSERT_EQ(trimWhitespace(text), referenceTrim(text)) << ::testing::PrintToString(text);
    }
}

TEST(TextRules, ContainmentIsCaseSensitiveAndCanonical) {
    // "é" precomposed in the field, decomposed in the dictation, and back.
    EXPECT_TRUE(containsCanonically("Caf\u00E9 au lait", "Cafe\u0301"));
    EXPECT_TRUE(containsCanonically("Cafe\u0301 au lait", "Caf\u00E9"));
    // Containment is case-sensitive: "Hello" does not match "hello".
    EXPECT_FALSE(containsCanonically("hello world", "Hello"));
}

TEST(TextRules, NotificationBodyCountsUserPerceivedCharacters) {
    bool cut = true;
    // Man, woman and girl joined by zero-width joiners form one grapheme.
    std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one grapheme, many code points
    std::string text;
    for (int i = 0; i < 100; ++i) text += family;
    // Exactly 100 graphemes fit the limit of 100, so the whole text comes back and cut is false.
    EXPECT_EQ(graphemePrefix(text, 100, &cut), text);
    EXPECT_FALSE(cut);
    // The trailing "x" is grapheme 101, so it is dropped and cut is set.
    EXPECT_EQ(graphemePrefix(text + "x", 100, &cut), text);
    EXPECT_TRUE(cut);
    // An e followed by a combining acute accent counts as one grapheme.
    EXPECT_EQ(graphemePrefix("e\u0301tude", 1, &cut), "e\u0301");
}

}  // namespace
}  // namespace app
