#include <gtest/gtest.h>

#include "app/core/TextRules.h"

namespace app {
namespace {

TEST(TextRules, CleaningRemovesMarkersAndPlaceholderAndFoldsWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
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
    for (const auto& c : cases) EXPECT_EQ(cleanTranscription(c.in), c.out) << c.in;
}

TEST(TextRules, TrimUsesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trimWhitespace("\u00A0\u2009 text \u0085\n"), "text");
    EXPECT_EQ(trimWhitespace("\u200Btext"), "\u200Btext");  // zero-width space is not white space
    EXPECT_EQ(trimWhitespace(""), "");
}

TEST(TextRules, ContainmentIsCaseSensitiveAndCanonical) {
    // "é" precomposed in the field, decomposed in the dictation, and back.
    EXPECT_TRUE(containsCanonically("Caf\u00E9 au lait", "Cafe\u0301"));
    EXPECT_TRUE(containsCanonically("Cafe\u0301 au lait", "Caf\u00E9"));
    EXPECT_FALSE(containsCanonically("hello world", "Hello"));
}

TEST(TextRules, NotificationBodyCountsUserPerceivedCharacters) {
    bool cut = true;
    std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one grapheme, many code points
    std::string text;
    for (int i = 0; i < 100; ++i) text += family;
    EXPECT_EQ(graphemePrefix(text, 100, &cut), text);
    EXPECT_FALSE(cut);
    EXPECT_EQ(graphemePrefix(text + "x", 100, &cut), text);
    EXPECT_TRUE(cut);
    EXPECT_EQ(graphemePrefix("e\u0301tude", 1, &cut), "e\u0301");
}

}  // namespace
}  // namespace app
