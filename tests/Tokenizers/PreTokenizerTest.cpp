/*
 * Tests the pre-tokenizer factory's errors and the pieces each pre-tokenizer kind cuts from a
 * text. Each pre-tokenizer is built from an inline JSON section and applied to one string, and the
 * resulting pieces are compared in order. The firstSection flag lets the Metaspace cases check
 * that prepend_scheme "first" adds the prefix only to the first section.
 */
#include "Tokenizers/PreTokenizer.h"

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;
using testing::section;

// firstSection is passed brace-initialised as preTokenize's second argument; it defaults to true,
// and the "first" cases below read it.
Pieces pieces(const std::string& json, const std::string& text, bool firstSection = true) {
    auto preTokenizer = PreTokenizerFactory::fromConfig(section(json));
    EXPECT_NE(preTokenizer, nullptr) << json;
    return preTokenizer ? preTokenizer->preTokenize(std::string_view(text), {firstSection}) : Pieces{};
}

std::string failure(const std::string& json) { return testing::configurationFailure(PreTokenizerFactory::fromConfig, json); }

TEST(PreTokenizers, FactoryErrors) {
    EXPECT_EQ(failure(R"({"type": ""})"), "Unsupported PreTokenizer type: ");
    EXPECT_EQ(failure(R"({"type": "UnicodeScripts"})"), "Unsupported PreTokenizer type: UnicodeScripts");
    EXPECT_EQ(failure(R"({"type": "Sequence", "pretokenizers": {}})"), "No pretokenizers in Sequence");
    // A pattern that does not compile is reported when the pre-tokenizer is built, not when it
    // splits.
    EXPECT_EQ(failure(R"({"type": "Split", "pattern": {"Regex": "[a"}})"), "Cannot build regexp from [a");
    // An empty section builds no pre-tokenizer.
    EXPECT_EQ(PreTokenizerFactory::fromConfig(section("{}")), nullptr);
}

TEST(PreTokenizers, ByteLevel) {
    const std::string g = "\xC4\xA0";  // Ġ
    EXPECT_EQ(pieces(R"({"type": "ByteLevel"})", "Hello world"), (Pieces{"Hello", g + "world"}));
    EXPECT_EQ(pieces(R"({"type": "ByteLevel", "add_prefix_space": true})", "Hello world"),
              (Pieces{g + "Hello", g + "world"}));
    EXPECT_EQ(pieces(R"({"type": "ByteLevel"})", "I'm 12!"), (Pieces{"I", "'m", g + "12", "!"}));
    // Of two spaces, the first becomes its own mapped piece and the second is attached to "b".
    EXPECT_EQ(pieces(R"({"type": "ByteLevel"})", "a  b"), (Pieces{"a", g, g + "b"}));
    // Each byte of a multi-byte character is mapped on its own, so a two-byte input becomes four
    // bytes.
    EXPECT_EQ(pieces(R"({"type": "ByteLevel"})", "\xC3\xA9"), (Pieces{"\xC3\x83\xC2\xA9"}));
    EXPECT_EQ(pieces(R"({"type": "ByteLevel"})", ""), Pieces{});
    // Without the regex, the text stays one piece, and its space is still mapped.
    EXPECT_EQ(pieces(R"({"type": "ByteLevel", "use_regex": false})", "Hello world"), (Pieces{"Hello" + g + "world"}));
}

TEST(PreTokenizers, MatchingKinds) {
    EXPECT_EQ(pieces(R"({"type": "Whitespace"})", " hello  world "), (Pieces{"hello", "world"}));
    EXPECT_EQ(pieces(R"({"type": "BertPreTokenizer"})", "Hello, world!"), (Pieces{"Hello", ",", "world", "!"}));
    EXPECT_EQ(pieces(R"({"type": "BertPreTokenizer"})", "..."), (Pieces{".", ".", "."}));
    // Unlike BertPreTokenizer, Punctuation keeps a run such as "!!" in one piece and leaves the
    // space at the start of " world".
    EXPECT_EQ(pieces(R"({"type": "Punctuation"})", "Hello, world!!"), (Pieces{"Hello", ",", " world", "!!"}));
    EXPECT_EQ(pieces(R"({"type": "Digits"})", "abc123"), (Pieces{"abc", "123"}));
    EXPECT_EQ(pieces(R"({"type": "Digits", "individual_digits": true})", "abc123"), (Pieces{"abc", "1", "2", "3"}));
}

TEST(PreTokenizers, SplitMetaspaceSequence) {
    EXPECT_EQ(pieces(R"({"type": "Split", "pattern": {"String": "-"}})", "a-b"), (Pieces{"a", "-", "b"}));
    // With a String pattern, invert drops the separators; the Regex case on the next line keeps
    // them.
    EXPECT_EQ(pieces(R"({"type": "Split", "pattern": {"String": "-"}, "invert": true})", "a-b"), (Pieces{"a", "b"}));
    EXPECT_EQ(pieces(R"({"type": "Split", "pattern": {"Regex": "-"}, "invert": true})", "a-b"),
              (Pieces{"a", "-", "b"}));
    // A pattern that matches the empty string splits between every pair of characters.
    EXPECT_EQ(pieces(R"({"type": "Split", "pattern": {"Regex": "x*"}})", "ab"), (Pieces{"a", "b"}));
    // Split with no pattern leaves the text whole.
    EXPECT_EQ(pieces(R"({"type": "Split"})", "a b"), (Pieces{"a b"}));
    const std::string meta = "\xE2\x96\x81";
    const std::string always =
        R"({"type": "Metaspace", "replacement": "\u2581", "str_rep": "\u2581", "add_prefix_space": true})";
    EXPECT_EQ(pieces(always, "Hello world"), (Pieces{meta + "Hello", meta + "world"}));
    const std::string first =
        R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true, "prepend_scheme": "first"})";
    // With prepend_scheme "first", a section that is not first gets no prefix on its first word;
    // later words still get the replacement.
    EXPECT_EQ(pieces(first, "Hello world", false), (Pieces{"Hello", meta + "world"}));
    EXPECT_EQ(pieces(first, "Hello world", true), (Pieces{meta + "Hello", meta + "world"}));
    // With no replacement set, spaces stay as they are and each word after the first keeps its
    // leading space.
    EXPECT_EQ(pieces(R"({"type": "Metaspace"})", "Hello world"), (Pieces{"Hello", " world"}));
    EXPECT_EQ(pieces(R"({"type": "Sequence", "pretokenizers": []})", "a b"), (Pieces{"a b"}));
    // Sequence applies Digits to each piece that Whitespace produced, so "ab12" is split again
    // into "ab" and "12".
    EXPECT_EQ(pieces(R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"}, {"type": "Digits"}]})",
                     "ab12 c"),
              (Pieces{"ab", "12", "c"}));
}

}  // namespace
}  // namespace tokenizers
