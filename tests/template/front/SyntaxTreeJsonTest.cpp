/*
 * Checks that parsed syntax trees survive conversion to JSON with nlohmann::json and back. Trees
 * are encoded by converting them to json, decoded with nodeListFromJson or expressionFromJson, and
 * compared with the tree the parser produced. Other tests fix the exact JSON written for several
 * node kinds and the rules used when reading: extra members, null optionals, key order, the
 * nesting limit, and which CodingError kind each bad input raises. The file also covers node
 * equality and hashing, the operator name tables, and a check that every fixture chat template
 * parses into a non-empty tree.
 */
#include "template/front/SyntaxTreeJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TreePrinter.h"
#include "template/front/CodingError.h"
#include "template/front/Lexer.h"
#include "template/front/Parser.h"
#include "tests/support/ExpectThrown.h"

namespace jinja {
namespace {

using json = nlohmann::json;

NodeList parse(const std::string& source) { return Parser::parse(Lexer::tokenize(source)); }

Expression expressionOf(const std::string& source) {
    // The source is wrapped in an output tag and the first node is read as an expression, so
    // callers pass exactly one expression with no text around it.
    return parse("{{ " + source + " }}")[0].expression();
}

// The chat template of every fixture tokenizer configuration: the chat-model
// configurations and the two configurations of the tokenizer fixtures.
std::vector<std::filesystem::path> fixtureTemplates() {
    std::vector<std::filesystem::path> paths;
    // Templates are gathered from both fixture folders under the test data directory; only files
    // with the .jinja extension are kept.
    const auto data = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "template";
    for (const char* folder : {"chat-templates", "chat-renders"}) {
        for (const auto& entry : std::filesystem::directory_iterator(data / folder)) {
            if (entry.path().extension() == ".jinja") paths.push_back(entry.path());
        }
    }
    // directory_iterator returns entries in no fixed order. Sorting keeps the test order and the
    // failure output the same on every run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode passes the bytes through unchanged, so line endings reach the lexer exactly as
    // stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Every statement and expression case of the grammar, written out and read back.
TEST(SyntaxTreeJsonTest, WholeTreesRoundTrip) {
    // The source holds each literal kind, tuples inside lists, objects with both string and
    // identifier keys, splats, a slice with all three parts, filters and tests with arguments, and
    // each block statement. A form dropped by either the writer or the reader makes the equality
    // check below fail.
    const std::string everything =
        "t{# c #}{{ 'a' ~ 1.5 ~ 2 ~ true ~ none }}{{ [1, (2, 3), {'k': x, b: -y}] }}"
        "{{ a if b else c }}{{ a if b }}{{ f(1, *r, k=2, j=3) }}{{ o.m[0][1:2:3][::-1] }}"
        "{{ x | f(1, k=v) | g }}{{ x is not divisibleby 3 }}{{ a not in b and not c or d }}"
        "{% set a, b = 1, 2 %}{% set s %}body{% endset %}"
        "{% if a %}1{% elif b %}2{% else %}3{% endif %}"
        "{% for k, v in xs | items if v %}{{ loop.index }}{% break %}{% continue %}"
        "{% else %}empty{% endfor %}{% for x in y %}{% endfor %}"
        "{% macro m(a, b=1, c='x') %}{{ a }}{% endmacro %}"
        "{% call(x) m(1) %}inner{% endcall %}{% call m(2) %}{% endcall %}"
        "{% filter upper %}f{% endfilter %}{% generation %}g{% endgeneration %}";
    const NodeList tree = parse(everything);
    const json encoded = tree;
    // The JSON is written out as text and parsed again, so the check covers full serialization and
    // not only the json value held in memory.
    const NodeList decoded = nodeListFromJson(json::parse(encoded.dump()));
    EXPECT_TRUE(decoded == tree);
    // Keyword arguments may come back in another order, which equality ignores.
    EXPECT_EQ(decoded.size(), tree.size());

    // The real templates add combinations of forms that the hand-written source above does not
    // contain.
    for (const auto& path : fixtureTemplates()) {
        const NodeList fixture = parse(readFile(path));
        EXPECT_TRUE(nodeListFromJson(json(fixture)) == fixture) << path;
    }
}

TEST(SyntaxTreeJsonTest, WrittenForms) {
    // Each node is an object with a single key naming its kind. Positional fields sit under "_0",
    // "_1" and so on, and operators are stored by their source text, such as "+".
    EXPECT_EQ(json(parse("{{ x + 1 }}")[0]).dump(),
              R"({"expression":{"_0":{"binary":{"_0":"+","_1":{"identifier":{"_0":"x"}},)"
              R"("_2":{"integer":{"_0":1}}}}}})");
    EXPECT_EQ(json(Expression::null()).dump(), R"({"null":{}})");
    EXPECT_EQ(json(Statement(Statement::Break{})).dump(), R"({"break":{}})");
    EXPECT_EQ(json(Statement(Statement::Continue{})).dump(), R"({"continue":{}})");
    // A ternary with no else writes no "alternate" member at all, rather than writing null.
    EXPECT_EQ(json(expressionOf("a if b")).dump(),
              R"({"ternary":{"_0":{"identifier":{"_0":"a"}},"test":{"identifier":{"_0":"b"}}}})");
    // An object literal is written as a flat array of alternating keys and values, which keeps
    // source order without relying on the key order of a JSON object.
    EXPECT_EQ(json(expressionOf("{'b': 1, 'a': 2}")).dump(),
              R"({"object":{"_0":["b",{"integer":{"_0":1}},"a",{"integer":{"_0":2}}]}})");
    EXPECT_EQ(json(expressionOf("not x")).dump(),
              R"({"unary":{"_0":"not","_1":{"identifier":{"_0":"x"}}}})");
    EXPECT_EQ(json(parse("{% for a, b in c %}{% endfor %}")[0]).dump(),
              R"({"statement":{"_0":{"for":{"_0":{"tuple":{"_0":["a","b"]}},)"
              R"("_1":{"identifier":{"_0":"c"}},"_2":[],"_3":[]}}}})");
}

TEST(SyntaxTreeJsonTest, ReadingRules) {
    // Extra members that name no case are ignored; a null optional is absent.
    EXPECT_EQ(expressionFromJson(json::parse(R"({"null":{}, "other": 1})")), Expression::null());
    EXPECT_EQ(expressionFromJson(json::parse(
                  R"({"ternary":{"_0":{"identifier":{"_0":"a"}},"test":{"identifier":{"_0":"b"}},)"
                  R"("alternate":null}})")),
              expressionOf("a if b"));
    // The object literal keeps the order of its array.
    const Expression object = expressionFromJson(
        json::parse(R"({"object":{"_0":["b",{"integer":{"_0":1}},"a",{"integer":{"_0":2}}]}})"));
    EXPECT_EQ(testing::show(object), "{b: 1, a: 2}");
    // Keyword arguments compare without regard to order.
    EXPECT_EQ(expressionFromJson(json::parse(
                  R"({"call":{"_0":{"identifier":{"_0":"f"}},"_1":[],)"
                  R"("_2":{"y":{"integer":{"_0":2}},"x":{"integer":{"_0":1}}}}})")),
              expressionOf("f(x=1, y=2)"));
    EXPECT_EQ(expressionOf("f(x=1, y=2)").hash(), expressionOf("f(y=2, x=1)").hash());

    // Missing or extra kind keys and wrong JSON types give typeMismatch; 1.5 where an integer is
    // required counts as a type mismatch too. An unknown operator, a repeated object key or an
    // odd-length object array give dataCorrupted. A missing field gives keyNotFound, and a null
    // field gives valueNotFound.
    const std::vector<std::pair<std::string, CodingError::Kind>> bad = {
        {R"({})", CodingError::Kind::typeMismatch},
        {R"({"null":{}, "boolean":{"_0":true}})", CodingError::Kind::typeMismatch},
        {R"({"null":null})", CodingError::Kind::typeMismatch},
        {R"([])", CodingError::Kind::typeMismatch},
        {R"({"unary":{"_0":"!","_1":{"null":{}}}})", CodingError::Kind::dataCorrupted},
        {R"({"object":{"_0":["a",{"null":{}},"a",{"null":{}}]}})", CodingError::Kind::dataCorrupted},
        {R"({"object":{"_0":["a"]}})", CodingError::Kind::dataCorrupted},
        {R"({"string":{}})", CodingError::Kind::keyNotFound},
        {R"({"string":{"_0":null}})", CodingError::Kind::valueNotFound},
        {R"({"string":{"_0":1}})", CodingError::Kind::typeMismatch},
        {R"({"integer":{"_0":1.5}})", CodingError::Kind::typeMismatch},
    };
    for (const auto& [text, kind] : bad) {
        testsupport::expectThrown<CodingError>([&, &text = text] {
            expressionFromJson(json::parse(text));
        }, [&, &kind = kind, &text = text](const CodingError& e) {
            EXPECT_EQ(e.kind(), kind) << text;
        }, text);
    }
    // The loop above already requires these inputs to throw. These blocks check the message text
    // as well; "offset 2" is the position of the second "a" in the flat array.
    try {
        expressionFromJson(json::parse("{}"));
    } catch (const CodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    try {
        expressionFromJson(json::parse(R"({"object":{"_0":["a",{"null":{}},"a",{"null":{}}]}})"));
    } catch (const CodingError& e) {
        EXPECT_STREQ(e.what(), "Duplicate key at offset 2");
    }
    // Deeply nested input is refused instead of exhausting the stack.
    std::string deep;
    // Builds 5000 nested unary nodes. EXPECT_THROW accepts only a CodingError, so json::parse must
    // accept this depth and the refusal must come from expressionFromJson.
    for (int i = 0; i < 5000; ++i) deep += R"({"unary":{"_0":"-","_1":)";
    deep += R"({"null":{}})";
    // Each level opened two objects, the "unary" wrapper and its field object, so two closing
    // braces are needed per level.
    deep.append(2 * 5000, '}');
    EXPECT_THROW(expressionFromJson(json::parse(deep)), CodingError);
}

// Equality compares structure and order. The same object entries in a different order are unequal,
// 1.0 differs from the integer 1, dot access differs from bracket access, and an explicit "else
// none" differs from a missing else. 0.0 and -0.0 are equal and hash alike. A call block with an
// empty caller parameter list differs from one with none.
TEST(SyntaxTreeTest, EqualityAndHashing) {
    EXPECT_FALSE(expressionOf("{'a': 1, 'b': 2}") == expressionOf("{'b': 2, 'a': 1}"));
    EXPECT_FALSE(expressionOf("1.0") == expressionOf("1"));
    EXPECT_FALSE(expressionOf("a.b") == expressionOf("a['b']"));
    EXPECT_FALSE(expressionOf("a if b") == expressionOf("a if b else none"));
    EXPECT_TRUE(expressionOf("0.0") == Expression::number(-0.0));
    EXPECT_EQ(expressionOf("0.0").hash(), Expression::number(-0.0).hash());
    EXPECT_FALSE(parse("{% call m() %}{% endcall %}")[0] == parse("{% call() m() %}{% endcall %}")[0]);
    EXPECT_TRUE(parse("{% set x %}1{% endset %}")[0] == parse("{% set x %}1{% endset %}")[0]);
    // Operator names match only the exact spelling: lowercase, with a single space in "not in".
    EXPECT_EQ(binaryOpFromRawValue("not in"), BinaryOp::notIn);
    EXPECT_EQ(binaryOpFromRawValue("not  in"), std::nullopt);
    EXPECT_EQ(binaryOpFromRawValue("NOT IN"), std::nullopt);
    EXPECT_EQ(binaryOpFromRawValue("="), std::nullopt);
    EXPECT_EQ(unaryOpFromRawValue("!"), std::nullopt);
    // The tables list 18 binary and 4 unary operators, and "not in" comes last among the binary
    // ones.
    EXPECT_EQ(allBinaryOps().size(), 18u);
    EXPECT_EQ(allUnaryOps().size(), 4u);
    EXPECT_EQ(rawValue(allBinaryOps().back()), "not in");
}

TEST(FixtureTemplatesTest, EveryChatTemplateCompiles) {
    const auto paths = fixtureTemplates();
    // At least 12 templates must be found, so an empty or misplaced data folder fails here instead
    // of letting the loop pass without checking anything.
    ASSERT_GE(paths.size(), 12u);  // every fixture template, however many there are
    for (const auto& path : paths) {
        const NodeList nodes = parse(readFile(path));
        EXPECT_FALSE(nodes.empty()) << path;
    }
}

}  // namespace
}  // namespace jinja
