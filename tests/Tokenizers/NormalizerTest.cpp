/*
 * Tests the normalizer factory and each normalizer kind. Each normalizer is built from an inline
 * JSON section, and the bytes it produces are compared with the expected bytes. A second test
 * checks that the single-character-run shortcut in StringReplacePattern gives exactly what the
 * expression engine's replaceAll gives.
 */
#include "Tokenizers/Normalizer.h"

#include <gtest/gtest.h>

#include "Tokenizers/StringReplacePattern.h"
#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using testing::section;

// When the factory returns null, EXPECT_NE records the failure and the empty string lets the
// remaining cases still run.
std::string normalized(const std::string& json, const std::string& text) {
    auto normalizer = NormalizerFactory::fromConfig(section(json));
    EXPECT_NE(normalizer, nullptr) << json;
    return normalizer ? normalizer->normalize(text) : "";
}

std::string failure(const std::string& json) { return testing::configurationFailure(NormalizerFactory::fromConfig, json); }

TEST(Normalizers, FactoryErrors) {
    EXPECT_EQ(failure(R"({"type": ""})"), "Unsupported Normalizer type: ");
    EXPECT_EQ(failure(R"({"type": "Nmt"})"), "Unsupported Normalizer type: Nmt");
    EXPECT_EQ(failure(R"({"type": "Sequence"})"), "No normalizers in Sequence");
    // A section with no "type" key builds nothing and throws nothing, unlike an empty type string,
    // which fails as unsupported.
    EXPECT_EQ(NormalizerFactory::fromConfig(section(R"({"prepend": "x"})")), nullptr);
}

TEST(Normalizers, Kinds) {
    struct Case {
        const char* json;
        std::string text;
        std::string expected;
    };
    // Cases cover empty input (Prepend adds nothing to ""), option switches such as lowercase and
    // strip_left, and a Sequence whose untyped element is skipped, so Lowercase then Prepend turns
    // "AB" into "xab".
    const Case cases[] = {
        {R"({"type": "Prepend", "prepend": "\u2581"})", "Hello", "\xE2\x96\x81Hello"},
        {R"({"type": "Prepend", "prepend": "\u2581"})", "", ""},
        {R"({"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"})", "a b c",
         "a\xE2\x96\x81" "b\xE2\x96\x81" "c"},
        {R"({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "})", "a   b  c", "a b c"},
        {R"({"type": "Lowercase"})", "HeLLo \xC3\x89", "hello \xC3\xA9"},
        {R"({"type": "NFC"})", "e\xCC\x81", "\xC3\xA9"},
        {R"({"type": "NFD"})", "\xC3\xA9", "e\xCC\x81"},
        {R"({"type": "NFKC"})", "\xEF\xAC\x81", "fi"},
        {R"({"type": "NFKD"})", "\xEF\xAC\x81\xC3\xA9", "fie\xCC\x81"},
        // StripAccents only puts the text into NFKC.
        {R"({"type": "StripAccents"})", "\xEF\xAC\x81" "e\xCC\x81", "fi\xC3\xA9"},
        {R"({"type": "StripAccents"})", "\xC3\xA9", "\xC3\xA9"},
        {R"({"type": "BertNormalizer"})", "H\xC3\xA9llo\tWORLD\xE4\xB8\xAD\xE5\x9B\xBD",
         "hello world \xE4\xB8\xAD  \xE5\x9B\xBD "},
        {R"({"type": "BertNormalizer", "lowercase": false})", "H\xC3\xA9llo", "H\xC3\xA9llo"},
        {R"({"type": "Bert", "clean_text": true})", "a\r\nb\x01", "a b\x01"},
        {R"({"type": "Strip", "strip_left": false})", "  a  ", "  a"},
        {R"({"type": "Strip"})", "\xE3\x80\x80 a \n", "a"},
        {R"({"type": "Precompiled", "precompiled_charsmap": "ignored"})", "a\xE2\x80\x8B" "b", "a b"},
        {R"({"type": "Precompiled"})", "\xEF\xBD\xB6", "\xE3\x82\xAB"},
        {R"({"type": "Precompiled"})", "a\xEF\xBD\x9E\xEF\xBD\x9E" "b", "a\xEF\xBD\x9E" "b"},
        {R"({"type": "Precompiled"})", "\xEF\xBD\x9E", ""},
        {R"({"type": "Precompiled"})", "a\x07" "b", "ab"},
        {R"({"type": "Precompiled"})", "a\tb\nc\rd\fe\x0B" "f\x7F" "g\x1F", "a b c d efg"},
        {R"({"type": "Precompiled"})", "\t\xC3\xA9\x7F\xEF\xBC\xA1\n", " \xC3\xA9" "A "},
        {R"({"type": "Sequence", "normalizers": []})", "As Is", "As Is"},
        {R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"no": "type"}, {"type": "Prepend", "prepend": "x"}]})",
         "AB", "xab"},
    };
    // Every case builds a fresh normalizer, and the JSON is printed with any mismatch to identify
    // it.
    for (const Case& c : cases) EXPECT_EQ(normalized(c.json, c.text), c.expected) << c.json;
}

}  // namespace
}  // namespace tokenizers

namespace tokenizers {
namespace {

// Rules that match runs of one character are replaced without the
// expression engine; the result must be the engine's.
TEST(Normalizers, CharacterRunRulesReplaceAsTheExpressionEngine) {
    struct Rule {
        const char* expression;
        const char* replacement;
        // Whether runOf must recognise the rule as a one-character run that can skip the engine.
        bool fast;
    };
    // The rules marked fast are one character, escaped or not, with an open-ended count and a
    // literal replacement. A "$0" replacement, a bounded count such as {2,3}, a class such as \d,
    // and a two-byte character all stay with the engine.
    const Rule rules[] = {
        {" {2,}", " ", true}, {"a+", "b", true}, {"\\-{3,}", "-", true}, {"x{1,}", "", true},
        {" {2,}", "$0", false}, {"a{2,3}", "b", false}, {"\\d+", "#", false}, {"\xC3\xA9+", "e", false},
    };
    // The texts include empty input, runs at the start and end, adjacent runs of different
    // lengths, and multi-byte text, so the shortcut and the engine are compared on edges as well
    // as in the middle.
    const char* texts[] = {"", "a", "  a   b    ", "aa-aaa---a", "x xx ---- -- -", "caf\xC3\xA9  \xC3\xA9\xC3\xA9 12"};
    for (const Rule& rule : rules) {
        EXPECT_EQ(StringReplacePattern::runOf(rule.expression, rule.replacement).has_value(), rule.fast)
            << rule.expression;
        // The pattern is built from an Expression, so replace may take the shortcut. Its output
        // must still equal the engine's replaceAll with the same replacement.
        const StringReplacePattern pattern(
            StringReplacePattern::Expression{std::make_shared<const Regex>(rule.expression), rule.replacement});
        const Regex engine(rule.expression);
        for (const char* text : texts) {
            EXPECT_EQ(pattern.replace(text), engine.replaceAll(text, rule.replacement)) << rule.expression << " on " << text;
        }
    }
}

}  // namespace
}  // namespace tokenizers
