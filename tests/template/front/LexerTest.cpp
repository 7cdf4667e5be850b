/*
 * Tests the template lexer. tokenize turns source into a flat token list ending in eof, and each
 * token has a kind, a value and a position counted in characters rather than bytes. The tables
 * compare a one-line rendering of that list built by describe. Further tests cover string escapes,
 * error messages, the whitespace-control rewrite done by preprocess, token equality, hashing and
 * JSON conversion, concurrent first use, and the prefixes of JinjaError descriptions.
 */
#include "template/front/Lexer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "template/front/CodingError.h"
#include "template/front/JinjaError.h"
#include "tests/support/ExpectThrown.h"

namespace jinja {
namespace {

// "kind value@position" per token, joined by " | ", so a whole token list
// reads as one line in a table.
std::string describe(const std::vector<Token>& tokens) {
    // The value is left out when it is empty or equals the kind's name, so the keyword null
    // renders as "null@28" while the token None renders as "null None@23".
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) out += " | ";
        out += Token::name(t.kind());
        if (!t.value().empty() && t.value() != Token::name(t.kind())) out += " " + t.value();
        out += '@';
        out += std::to_string(t.position());
    }
    return out;
}

// One table row: the source and the describe rendering that tokenize must produce for it.
struct LexCase {
    std::string source;
    std::string tokens;
};

// Positions are counted in the text after whitespace control is rewritten. For example, "a  {{- x
// -}}  b" becomes "a{{ x }}b", so the opening braces sit at 1, x at 4, the closing braces at 6, b
// at 8 and eof at 9.
TEST(LexerTest, TokenKindsValuesAndPositions) {
    // Rows to note: a dash right after "{{" is whitespace control, not minus; "1e5" has no
    // exponent and splits into a number and an identifier; "1.2.3" splits into number, dot and
    // number; only True, true, none and None are keywords, while TRUE and Null are identifiers.
    const std::vector<LexCase> cases = {
        {"", "eof@0"},
        {"Hello {{ name }}!",
         "text Hello @0 | openExpression {{@6 | identifier name@9 | closeExpression }}@14 | "
         "text !@16 | eof@17"},
        {"a  {{- x -}}  b",
         "text a@0 | openExpression {{@1 | identifier x@4 | closeExpression }}@6 | text b@8 | "
         "eof@9"},
        {"{%- if x -%}\n  yes\n{%- endif %}",
         "openStatement {%@0 | if@3 | identifier x@6 | closeStatement %}@8 | text yes@10 | "
         "openStatement {%@13 | endif@16 | closeStatement %}@22 | eof@24"},
        {"{{-1}}", "openExpression {{@0 | number 1@2 | closeExpression }}@3 | eof@5"},
        {"{{ -1 }}", "openExpression {{@0 | minus -@3 | number 1@4 | closeExpression }}@6 | eof@8"},
        {"{{ {'a': {'b': 1}} }}",
         "openExpression {{@0 | openBrace {@3 | string a@4 | colon :@7 | openBrace {@9 | "
         "string b@10 | colon :@13 | number 1@15 | closeBrace }@16 | closeBrace }@17 | "
         "closeExpression }}@19 | eof@21"},
        {"{{ x }", "openExpression {{@0 | identifier x@3 | closeBrace }@5 | eof@6"},
        {"{{{'a': 1}}}",
         "openExpression {{@0 | openBrace {@2 | string a@3 | colon :@6 | number 1@8 | "
         "closeBrace }@9 | closeExpression }}@10 | eof@12"},
        {"a }} b", "text a @0 | closeExpression }}@2 | text  b@4 | eof@6"},
        {"50%} off", "text 50@0 | closeStatement %}@2 | text  off@4 | eof@8"},
        {"a { b } c", "text a { b } c@0 | eof@9"},
        {"100% #1", "text 100% #1@0 | eof@7"},
        {"{#- x -#}", "comment - x -@0 | eof@9"},
        {"{# note #}x", "comment  note @0 | text x@10 | eof@11"},
        {"{##}", "comment@0 | eof@4"},
        {"{{ x != y }}",
         "openExpression {{@0 | identifier x@3 | notEqual !=@5 | identifier y@8 | "
         "closeExpression }}@10 | eof@12"},
        {"{{ a//b**c }}",
         "openExpression {{@0 | identifier a@3 | floorDivide //@4 | identifier b@6 | "
         "power **@7 | identifier c@9 | closeExpression }}@11 | eof@13"},
        {"{{ a<=b }}",
         "openExpression {{@0 | identifier a@3 | lessEqual <=@4 | identifier b@6 | "
         "closeExpression }}@8 | eof@10"},
        {"{{ 1.2.3 }}",
         "openExpression {{@0 | number 1.2@3 | dot .@6 | number 3@7 | closeExpression }}@9 | "
         "eof@11"},
        {"{{ 1. }}", "openExpression {{@0 | number 1.@3 | closeExpression }}@6 | eof@8"},
        {"{{ 1e5 }}",
         "openExpression {{@0 | number 1@3 | identifier e5@4 | closeExpression }}@7 | eof@9"},
        {"{{   }}", "openExpression {{@0 | closeExpression }}@5 | eof@7"},
        {"{{ True true TRUE none None null Null }}",
         "openExpression {{@0 | boolean True@3 | boolean true@8 | identifier TRUE@13 | "
         "null none@18 | null None@23 | null@28 | identifier Null@33 | "
         "closeExpression }}@38 | eof@40"},
        {"{{ iffy index orange format endif_ }}",
         "openExpression {{@0 | identifier iffy@3 | identifier index@8 | identifier orange@14 | "
         "identifier format@21 | identifier endif_@28 | closeExpression }}@35 | eof@37"},
        {"{% x not in y %}",
         "openStatement {%@0 | identifier x@3 | not@5 | in@9 | identifier y@12 | "
         "closeStatement %}@14 | eof@16"},
        // A decomposed "é" and a CR LF pair are one character each.
        {"e\xCC\x81{{x}}", "text e\xCC\x81@0 | openExpression {{@1 | identifier x@3 | "
                           "closeExpression }}@4 | eof@6"},
        {"\r\n{{x}}", "text \r\n@0 | openExpression {{@1 | identifier x@3 | "
                      "closeExpression }}@4 | eof@6"},
        // Letters and digits of other scripts; a number character starts a number.
        {"{{ \xC3\xA9t\xC3\xA9 \xD9\xA3 }}",
         "openExpression {{@0 | identifier \xC3\xA9t\xC3\xA9@3 | number \xD9\xA3@7 | "
         "closeExpression }}@9 | eof@11"},
        // "{" followed by a combining mark is not a brace.
        {"{\xCC\x81{x", "text {\xCC\x81{x@0 | eof@3"},
    };
    // The source is streamed with each failure so the failing row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(Lexer::tokenize(c.source)), c.tokens) << "source: " << c.source;
    }
}

TEST(LexerTest, StringEscapesAndQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({{ 'it\'s' }})", "it's"},
        {R"({{ "it's" }})", "it's"},
        {R"({{ 'say "hi"' }})", "say \"hi\""},
        {R"({{ 'a\nb\tc\rd\be\ff\vg' }})", "a\nb\tc\rd\be\ff\vg"},
        {R"({{ 'back\\slash \q' }})", "back\\slash q"},
        {"{{ 'two\nlines' }}", "two\nlines"},
    };
    // Every case is openExpression, string, closeExpression and eof, with the string starting
    // after "{{ " at 3. The value holds the unescaped text: an unknown escape such as \q loses its
    // backslash, and a raw newline inside the quotes is kept.
    for (const auto& [source, value] : cases) {
        const auto tokens = Lexer::tokenize(source);
        ASSERT_EQ(tokens.size(), 4u) << source;
        EXPECT_EQ(tokens[1].kind(), Token::Kind::string);
        EXPECT_EQ(tokens[1].value(), value) << source;
        EXPECT_EQ(tokens[1].position(), 3);
    }
}

TEST(LexerTest, ErrorsCarryTheirMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{# open", "Unclosed comment at position 0"},
        {"ab{{ 'x", "Unclosed string at position 5"},
        {"ab{{ 'x\\", "Unclosed string at position 5"},
        {"{{ x ! y }}", "Unexpected character '!' at position 5"},
        {"{{ x #}", "Unexpected character '#' at position 5"},
        {"{{ \xE2\x82\xAC }}", "Unexpected character '\xE2\x82\xAC' at position 3"},
    };
    // Positions point at the start of the unclosed construct, so the quote in "ab{{ 'x" is at 5
    // even when a trailing backslash follows. An unexpected multi-byte character is reported
    // whole.
    for (const auto& [source, message] : cases) {
        // The structured bindings are captured by name, following the capture rule described in
        // ExpectThrown.h.
        testsupport::expectThrown<JinjaError>([&, &source = source] {
            Lexer::tokenize(source);
        }, [&, &message = message](const JinjaError& e) {
            EXPECT_EQ(e.kind(), JinjaError::Kind::lexer);
            EXPECT_EQ(e.message(), message);
            // what() is the message with the "Lexer error: " prefix in front.
            EXPECT_EQ(std::string(e.what()), "Lexer error: " + message);
        }, ::testing::Message() << "no error for " << source);
    }
}

// "#}" in text, and "}}" after a statement that left braces open, are taken by
// no rule; they must not stall the scan.
TEST(LexerTest, UntakenClosersAdvanceAsText) {
    // Position 11 for eof shows the scan went on past "}}" to the end instead of stopping there.
    EXPECT_EQ(describe(Lexer::tokenize("a #} b")), "text a #} b@0 | eof@6");
    EXPECT_EQ(describe(Lexer::tokenize("{% { %}x}}y")),
              "openStatement {%@0 | openBrace {@3 | closeStatement %}@5 | text x}}y@7 | eof@11");
}

TEST(LexerTest, WhitespaceControlRewrite) {
    // A dash beside a delimiter strips the white space on that side and is then removed; white
    // space away from the dashes stays.
    EXPECT_EQ(Lexer::preprocess("a \n\t{%- x -%} \n b"), "a{% x %}b");
    // The dash goes even when there is no white space to strip, which is why tokenize saw number 1
    // rather than minus in "{{-1}}".
    EXPECT_EQ(Lexer::preprocess("{{-1}} {{ 5-}}"), "{{1}} {{ 5}}");
    EXPECT_EQ(Lexer::preprocess("x\xC2\xA0\xE2\x80\xA8{{- y"), "x{{ y");
    // Comment delimiters are left alone, so the dashes stay part of the comment's value.
    EXPECT_EQ(Lexer::preprocess("{#- x -#}"), "{#- x -#}");
    // Quotes are not recognised by the rewrite, so a dash inside what looks like a string literal
    // still strips.
    EXPECT_EQ(Lexer::preprocess("'  {%- '"), "'{% '");
    // Long runs of white space are removed in one pass.
    const std::string run(1 << 20, ' ');
    // A run of 1 << 20 spaces on each side of the dashed statement has to vanish in a single pass.
    EXPECT_EQ(Lexer::preprocess("a" + run + "{%- b -%}" + run + "c"), "a{% b %}c");
    // Without dashed delimiters even very long runs come back unchanged.
    EXPECT_EQ(Lexer::preprocess(run + "x" + run), run + "x" + run);
}

TEST(LexerTest, TokenEqualityHashAndJson) {
    const Token a(Token::Kind::identifier, "x", 3);
    EXPECT_EQ(a, Token(Token::Kind::identifier, "x", 3));
    EXPECT_NE(a, Token(Token::Kind::identifier, "x", 4));
    // String values compare by canonical equivalence, so a composed and a decomposed é are equal
    // and hash alike.
    EXPECT_EQ(Token(Token::Kind::string, "\xC3\xA9", 0), Token(Token::Kind::string, "e\xCC\x81", 0));
    EXPECT_EQ(Token(Token::Kind::string, "\xC3\xA9", 0).hash(),
              Token(Token::Kind::string, "e\xCC\x81", 0).hash());

    // There are 61 kinds, and eof is the last one listed.
    EXPECT_EQ(Token::allKinds().size(), 61u);
    EXPECT_EQ(Token::name(Token::allKinds().back()), "eof");
    // A kind serialises as an object whose single key names it.
    EXPECT_EQ(nlohmann::json(Token::Kind::floorDivide).dump(), R"({"floorDivide":{}})");
    EXPECT_EQ(nlohmann::json::parse(R"({"plus":{}})").get<Token::Kind>(), Token::Kind::plus);
    // A key that names no kind is ignored, while no kind key or two kind keys throw a typeMismatch
    // CodingError.
    EXPECT_EQ(nlohmann::json::parse(R"({"plus":{}, "other": 1})").get<Token::Kind>(),
              Token::Kind::plus);
    for (const char* bad : {R"({})", R"({"plus":{},"minus":{}})"}) {
        testsupport::expectThrown<CodingError>([&] {
            (void)nlohmann::json::parse(bad).get<Token::Kind>();
        }, [&](const CodingError& e) {
            EXPECT_EQ(e.kind(), CodingError::Kind::typeMismatch);
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }, bad);
    }
    // A token serialises with kind, position and value keys, and tokenFromJson gives back an equal
    // token.
    const nlohmann::json json = a;
    EXPECT_EQ(json.dump(), R"({"kind":{"identifier":{}},"position":3,"value":"x"})");
    EXPECT_EQ(tokenFromJson(json), a);
    // A missing position makes tokenFromJson throw.
    EXPECT_THROW(tokenFromJson(nlohmann::json::parse(R"({"kind":{"identifier":{}},"value":"x"})")),
                 CodingError);
}

// The lexer's tables are built by whichever call comes first; calls racing
// from several threads must all see complete tables.
TEST(LexerTest, ConcurrentFirstUse) {
    const std::string source = "{% for x in xs if x != 1 %}{{ x | upper ~ '\xC3\xA9' }}{% endfor %}";
    const std::string expected = describe(Lexer::tokenize(source));
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so no lock is needed; all threads are joined before
    // the results are read.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = describe(Lexer::tokenize(source)); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(JinjaErrorTest, DescriptionIsPrefixThenMessage) {
    // Each factory sets the kind, and the kind sets the prefix; message() keeps the text without
    // it.
    EXPECT_STREQ(JinjaError::runtime("Division by zero").what(), "Runtime error: Division by zero");
    // An empty message still gets the prefix.
    EXPECT_STREQ(JinjaError::lexer("").what(), "Lexer error: ");
    EXPECT_STREQ(JinjaError::syntax("x").what(), "Syntax error: x");
    EXPECT_STREQ(JinjaError::parser("y").what(), "Parser error: y");
    EXPECT_EQ(JinjaError::parser("y").message(), "y");
}

}  // namespace
}  // namespace jinja
