/*
 * Checks the template parser from source text to tree. Each case runs text through Lexer::tokenize
 * and Parser::parse, then compares the tree rendered by show with an expected string, or checks
 * the kind and message of the JinjaError that is thrown. Table-driven tests cover expression
 * binding order, statement forms and the exact error text for each grammar rule. Further tests
 * feed hand-built token lists to the parser, and show that very deep nesting fails with one fixed
 * message while moderate nesting still parses.
 */
#include "template/front/Parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreePrinter.h"
#include "template/front/JinjaError.h"
#include "template/front/Lexer.h"
#include "tests/support/ExpectThrown.h"

namespace jinja {
namespace {

using testing::show;

// Every case goes through both the lexer and the parser, so the expected trees and messages depend
// on how the lexer splits the text as well as on the grammar.
NodeList parse(const std::string& source) { return Parser::parse(Lexer::tokenize(source)); }

// One table row. `tree` is the text show produces: nested calls name each node, `_` marks an
// absent part such as a missing else branch or slice bound, and `computed` marks bracket access.
struct TreeCase {
    std::string source;
    std::string tree;
};

// The rows fix the binding order. "1 + 2 * 3" gives add(1, multiply(2, 3)). A filter binds tighter
// than ~ but looser than * and unary minus, so "2 * 3 | string" filters the whole product. **
// groups from the left: "2 ** 3 ** 2" is power(power(2, 3), 2). Operands placed side by side
// concatenate left to right. "not" covers a whole comparison, and "not in" and "not is" fold into
// a single node.
TEST(ParserTest, ExpressionPrecedenceAndAssociativity) {
    const std::vector<TreeCase> cases = {
        {"{{ 1 + 2 * 3 }}", "add(1, multiply(2, 3))"},
        {"{{ (1 + 2) * 3 }}", "multiply(add(1, 2), 3)"},
        {"{{ 'a' ~ 1 + 2 }}", "add(concat('a', 1), 2)"},
        {"{{ 2 * 3 | string }}", "filter(multiply(2, 3), string, [], {})"},
        {"{{ -x | abs }}", "filter(minus(x), abs, [], {})"},
        {"{{ a ~ b | upper }}", "concat(a, filter(b, upper, [], {}))"},
        {"{{ 2 ** 3 ** 2 }}", "power(power(2, 3), 2)"},
        {"{{ -2 ** 2 }}", "power(minus(2), 2)"},
        {"{{ 'Hello ' name '!' }}", "concat(concat('Hello ', name), '!')"},
        {"{{ 'a' 'b' 'c' }}", "concat(concat('a', 'b'), 'c')"},
        {"{{ a if b }}", "ternary(a, b, _)"},
        {"{{ a if b else c if d else e }}", "ternary(a, b, ternary(c, d, e))"},
        {"{{ a if b or c else d }}", "ternary(a, or(b, c), d)"},
        {"{{ not a and b }}", "and(not(a), b)"},
        {"{{ not not a }}", "not(not(a))"},
        {"{{ not a == b }}", "not(equal(a, b))"},
        {"{{ not a in b }}", "not(in(a, b))"},
        {"{{ a or b and c }}", "or(a, and(b, c))"},
        {"{{ a < b < c }}", "less(less(a, b), c)"},
        {"{{ a - b - c }}", "subtract(subtract(a, b), c)"},
        {"{{ a / b // c % d }}", "modulo(floorDivide(divide(a, b), c), d)"},
        {"{{ a != b <= c >= d > e }}",
         "greater(greaterEqual(lessEqual(notEqual(a, b), c), d), e)"},
        {"{{ a not is defined }}", "test(a, defined, [])"},
        {"{{ x not in y }}", "notIn(x, y)"},
        {"{{ x is not none }}", "test(x, not none, [])"},
        {"{{ x is None }}", "test(x, None, [])"},
        {"{{ n is divisibleby 3 }}", "test(n, divisibleby, [3])"},
        {"{{ n is divisibleby(3) }}", "test(n, divisibleby, [3])"},
        {"{{ x is in y }}", "test(x, in, [y])"},
        {"{{ x is not in [1] }}", "test(x, not in, [[1]])"},
        {"{{ x is sameas(y, z=1) }}", "test(x, sameas, [y])"},
        {"{{ a == b is sameas true }}", "test(equal(a, b), sameas, [true])"},
        {"{{ x | default('-') | upper }}", "filter(filter(x, default, ['-'], {}), upper, [], {})"},
        {"{{ x | tojson(indent=2) }}", "filter(x, tojson, [], {indent: 2})"},
        {"{{ x | a | b(1) }}", "filter(filter(x, a, [], {}), b, [1], {})"},
        {"{{ f(1, *rest, key=2) }}", "call(f, [1, splat(rest)], {key: 2})"},
        {"{{ *a.b }}", "member(splat(a), b)"},
        {"{{ xs[-1] }}", "member(xs, minus(1), computed)"},
        {"{{ s[::-1] }}", "slice(s, _, _, minus(1))"},
        {"{{ x[1:3] }}", "slice(x, 1, 3, _)"},
        {"{{ x[:2] }}", "slice(x, _, 2, _)"},
        {"{{ x[1:] }}", "slice(x, 1, _, _)"},
        {"{{ x[::2] }}", "slice(x, _, _, 2)"},
        {"{{ user.name }}", "member(user, name)"},
        {"{{ a['b'] }}", "member(a, 'b', computed)"},
        {"{{ a.if }}", "member(a, if)"},
        {"{{ m.items()[0].x }}", "member(member(call(member(m, items), [], {}), 0, computed), x)"},
        {"{{ () }}", "tuple[]"},
        {"{{ (a) }}", "a"},
        {"{{ (a,) }}", "tuple[a]"},
        {"{{ (a, b,) }}", "tuple[a, b]"},
        {"{{ [] }}", "[]"},
        {"{{ [1, [2, 3],] }}", "[1, [2, 3]]"},
        {"{{ [1 2] }}", "[concat(1, 2)]"},
        {"{{ {} }}", "{}"},
        {"{{ {'a': 1, b: 2, 'a': 3} }}", "{a: 3, b: 2}"},
        {"{{ {a: 1,} }}", "{a: 1}"},
        {"{{ 12345678901234567890 }}", "0"},
        {"{{ 9223372036854775807 }}", "9223372036854775807"},
        {"{{ 1.5 }}", "1.5"},
        {"{{ 1. }}", "1.0"},
        {"{{ 007 }}", "7"},
        {"{{ \xD9\xA3 }}", "0"},
        {"{{ True }}", "true"},
        {"{{ true }}", "true"},
        {"{{ False }}", "false"},
        {"{{ None }}", "none"},
        {"{{ null }}", "none"},
        {"{{ in }}", "in"},
        {"{{ x if y }}", "ternary(x, y, _)"},
    };
    // The source is printed with each mismatch, so a failing row can be found among the many rows
    // checked in this one test.
    for (const auto& c : cases) {
        EXPECT_EQ(show(parse(c.source)), c.tree) << "source: " << c.source;
    }
}

// An elif becomes an else branch that holds a nested if. Block bodies appear inside braces, and
// top-level nodes are joined by "; ". Empty source gives an empty list. Macro defaults appear as a
// map after the parameter names; a repeated default keeps the last value, so m(a=1, a=2) shows {a:
// 2}.
TEST(ParserTest, Statements) {
    const std::vector<TreeCase> cases = {
        {"", ""},
        {"a{# note #}b", "text 'a'; comment ' note '; text 'b'"},
        {"{{ x }}", "x"},
        {"{% if a %}1{% elif b %}2{% else %}3{% endif %}",
         "if(a){text '1'}else{if(b){text '2'}else{text '3'}}"},
        {"{% if a %}{% endif %}", "if(a){}"},
        {"{% for a, b in pairs %}{{ a }}{% endfor %}", "for((a, b) in pairs){a}"},
        {"{% for item in items %}x{% endfor %}", "for(item in items){text 'x'}"},
        {"{% for if in xs %}{% endfor %}", "for(if in xs){}"},
        {"{% for x in (a + b) %}{% endfor %}", "for(x in add(a, b)){}"},
        {"{% for x in xs | sort %}{% endfor %}", "for(x in filter(xs, sort, [], {})){}"},
        {"{% for x in xs if x %}a{% else %}b{% endfor %}", "for(x in xs if x){text 'a'}else{text 'b'}"},
        {"{% set a, b = 1, 2 %}", "set(tuple[a, b] = tuple[1, 2])"},
        {"{% set x = 1 %}", "set(x = 1)"},
        {"{% set x %}hi{% endset %}", "set(x){text 'hi'}"},
        {"{% set ns.x = 1 %}", "set(member(ns, x) = 1)"},
        {"{% macro m(a, b=1, c) %}{% endmacro %}", "macro m(a, b, c) {b: 1}{}"},
        {"{% macro m() %}x{% endmacro %}", "macro m() {}{text 'x'}"},
        {"{% macro m(a=1, a=2) %}{% endmacro %}", "macro m(a, a) {a: 2}{}"},
        {"{% call m() %}x{% endcall %}", "call(call(m, [], {})){text 'x'}"},
        {"{% call() m() %}{% endcall %}", "call[](call(m, [], {})){}"},
        {"{% call(x, y=2) m() %}{% endcall %}", "call[x](call(m, [], {})){}"},
        {"{% filter upper %}abc{% endfilter %}", "filterblock(upper){text 'abc'}"},
        {"{% generation %}g{% endgeneration %}", "generation{text 'g'}"},
        {"{% break %}{% continue %}", "break; continue"},
        {"a{% if x %}b{% endif %}c", "text 'a'; if(x){text 'b'}; text 'c'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(parse(c.source)), c.tree) << "source: " << c.source;
    }
}

// Messages are compared word for word, including the doubled period in the "Expected X.. Got Y
// instead" form. Any change to a message in the parser must change the matching row here. Each row
// triggers one distinct place where an error is raised.
TEST(ParserTest, ErrorMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{{ a, b }}", "Expected '}}' after expression.. Got comma instead"},
        {"a %} b", "Unexpected token type: closeStatement"},
        {"a }} b", "Unexpected token type: closeExpression"},
        {"{% endfor %}", "Unknown statement: endfor"},
        {"{% else %}", "Unknown statement: else"},
        {"{% include 'x' %}", "Unknown statement: include"},
        {"{% %}", "Unknown statement: %}"},
        {"{% if a %}x", "Unclosed if statement"},
        {"{% for i in xs %}x", "Unclosed for loop"},
        {"{% macro m() %}x", "Expected '{%' for endmacro.. Got eof instead"},
        {"{% set x %}x", "Expected '{%' for endset.. Got eof instead"},
        {"{% call m() %}x", "Expected '{%' for endcall.. Got eof instead"},
        {"{% if a %}{% else %}{% else %}{% endif %}", "Unknown statement: else"},
        {"{% for x in a + b %}", "Expected '%}' after for loop.. Got plus instead"},
        {"{% for x y %}", "Expected 'in' in for loop.. Got identifier instead"},
        {"{% for (a, b) in x %}", "Expected identifier but found openParen."},
        {"{% macro m(a,) %}", "Expected identifier but found closeParen."},
        {"{% macro m %}", "Expected '(' after macro name.. Got closeStatement instead"},
        {"{% break x %}", "Expected '%}' after break.. Got identifier instead"},
        {"{% continue x %}", "Expected '%}' after continue.. Got identifier instead"},
        {"{% if a %}{% else x %}", "Expected '%}' after else.. Got identifier instead"},
        {"{% if a %}{% endif x %}", "Expected '%}' after endif.. Got identifier instead"},
        {"{% filter upper %}{% endfilter x %}",
         "Expected '%}' after endfilter.. Got identifier instead"},
        {"{% generation x %}", "Expected '%}' after generation statement.. Got identifier instead"},
        {"{{ a not b }}", "Expected '}}' after expression.. Got identifier instead"},
        {"{{ x[] }}", "Invalid subscript"},
        {"{{ x[a + ] }}", "Invalid subscript"},
        {"{{ x[::] }}", "Unexpected token for primary expression: closeBracket"},
        {"{{ x.0 }}", "Expected identifier but found number."},
        {"{{ {1: 2} }}", "Expected string literal or identifier for object key. Got number instead"},
        {"{{ {a: 1, ", "Expected string literal or identifier for object key. Got eof instead"},
        {"{{ {a 1} }}", "Expected ':' after object key.. Got number instead"},
        {"{{ {a: 1 b: 2} }}", "Expected '}' after object literal.. Got colon instead"},
        {"{{ [1, 2 }}", "Expected ']' after array literal.. Got closeExpression instead"},
        {"{{ (a }}", "Expected ')' after expression.. Got closeExpression instead"},
        {"{{ (a, b }}", "Expected ')' after tuple.. Got closeExpression instead"},
        {"{{ f(a }}", "Expected ')' after arguments.. Got closeExpression instead"},
        {"{{ f(if=1) }}", "Expected ')' after arguments.. Got equals instead"},
        {"{{ f(a,) }}", "Unexpected token for primary expression: closeParen"},
        {"{{ x | f(a }}", "Expected ')' after filter arguments.. Got closeExpression instead"},
        {"{{ x is t(a }}", "Expected ')' after test arguments.. Got closeExpression instead"},
        {"{{ x[1 }}", "Expected ']' after index.. Got closeExpression instead"},
        {"{{ )", "Unexpected token for primary expression: closeParen"},
        {"{{ x | 1 }}", "Expected identifier but found number."},
        {"{% call(a m() %}", "Expected ')' after caller arguments.. Got closeStatement instead"},
        // The remaining messages of the statement grammar, one per place they are raised.
        {"{% if a ) %}", "Expected '%}' after if condition.. Got closeParen instead"},
        {"{% if a %}{% else %}", "Expected '{%' for endif.. Got eof instead"},
        {"{% for x in xs %}{% else %}", "Expected '{%' for endfor.. Got eof instead"},
        {"{% for x in xs %}{% else x %}", "Expected '%}' after else.. Got identifier instead"},
        {"{% for x in xs %}{% endfor x %}", "Expected '%}' after endfor.. Got identifier instead"},
        {"{% set x = 1 ) %}", "Expected '%}' after set statement.. Got closeParen instead"},
        {"{% set x %}{% endset x %}", "Expected '%}' after endset.. Got identifier instead"},
        {"{% macro m(a %}", "Expected ')' after macro parameters.. Got closeStatement instead"},
        {"{% macro m() ) %}", "Expected '%}' after macro definition.. Got closeParen instead"},
        {"{% macro m() %}{% endmacro x %}", "Expected '%}' after endmacro.. Got identifier instead"},
        {"{% call m() ) %}", "Expected '%}' after call statement.. Got closeParen instead"},
        {"{% call m() %}{% endcall x %}", "Expected '%}' after endcall.. Got identifier instead"},
        {"{% filter upper ) %}", "Expected '%}' after filter statement.. Got closeParen instead"},
        {"{% filter upper %}x", "Expected '{%' for endfilter.. Got eof instead"},
        {"{% generation %}x", "Expected '{%' for endgeneration.. Got eof instead"},
        {"{% generation %}{% endgeneration x %}",
         "Expected '%}' after endgeneration.. Got identifier instead"},
        {"{% macro m() %}{% endcall %}{% endmacro %}", "Unknown statement: endcall"},
    };
    for (const auto& [source, message] : cases) {
        // The captures name each structured binding again with an explicit init-capture, because
        // lambdas can only capture structured bindings directly from C++20 onward.
        testsupport::expectThrown<JinjaError>([&, &source = source] {
            parse(source);
        }, [&, &source = source, &message = message](const JinjaError& e) {
            // The kind must be parser. A row whose source fails in the lexer would fail this check
            // even if the message text happened to match.
            EXPECT_EQ(e.kind(), JinjaError::Kind::parser) << source;
            EXPECT_EQ(e.message(), message) << source;
        }, ::testing::Message() << "no error for " << source);
    }
}

// The parser is called without the lexer here. An empty token list gives no nodes. A lone
// open-statement token with no eof still throws a JinjaError.
TEST(ParserTest, TokenListsWithoutEof) {
    EXPECT_EQ(Parser::parse({}).size(), 0u);
    const std::vector<Token> open = {Token(Token::Kind::openStatement, "{%", 0)};
    EXPECT_THROW(Parser::parse(open), JinjaError);
    const std::vector<Token> text = {Token(Token::Kind::text, "a", 0),
                                     Token(Token::Kind::eof, "", 1),
                                     Token(Token::Kind::text, "b", 1)};
    // The text token after eof is never reached, so only "a" becomes a node.
    EXPECT_EQ(show(Parser::parse(text)), "text 'a'");
}

// Nesting and loop-built chains are bounded so that evaluation and destruction,
// which recurse over the tree, cannot exhaust the stack.
TEST(ParserTest, DeepNestingIsAClearError) {
    // Builds n copies of s. With n = 100000 the nesting or chain length is far beyond the
    // 256-level limit.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Every deep case must produce this exact message. Each construct therefore has to hit the
    // depth guard before any other error, such as a missing closer.
    const std::string tooDeep = "Template nesting is too deep (more than 256 levels)";
    // The rows cover each way depth can grow: parentheses, open brackets, chains of +, filters,
    // side-by-side strings, prefix not, minus and *, member and index chains, nested ifs, and elif
    // lists, which nest as else branches. Some rows are left unclosed on purpose, such as "[" with
    // no "]" and ifs with no endif, because the limit must fire first.
    const std::vector<std::string> deep = {
        "{{ " + repeat("(", 100000) + "1" + repeat(")", 100000) + " }}",
        "{{ " + repeat("[", 5000) + " }}",
        "{{ 1" + repeat(" + 1", 100000) + " }}",
        "{{ x" + repeat("|f", 100000) + " }}",
        "{{ 'a'" + repeat(" 'a'", 100000) + " }}",
        "{{ " + repeat("not ", 100000) + "x }}",
        "{{ " + repeat("-", 100000) + "x }}",
        "{{ " + repeat("* ", 100000) + "x }}",
        "{{ x" + repeat(".a", 100000) + " }}",
        "{{ x" + repeat("[0]", 100000) + " }}",
        repeat("{% if x %}", 100000),
        "{% if x %}" + repeat("{% elif x %}", 100000) + "{% endif %}",
        "{{ x" + repeat("[", 100000) + " }}",
    };
    for (const auto& source : deep) {
        testsupport::expectThrown<JinjaError>([&] {
            parse(source);
        }, [&](const JinjaError& e) {
            // Only the first 40 characters of the source are printed, since the full text runs to
            // hundreds of kilobytes.
            EXPECT_EQ(e.message(), tooDeep) << source.substr(0, 40);
        }, ::testing::Message() << "no error for " << source.substr(0, 40));
    }
    // Moderate nesting still parses.
    EXPECT_NO_THROW(parse("{{ " + repeat("(", 100) + "1" + repeat(")", 100) + " }}"));
    // A 200-term sum, 250 nested ifs and 250 elifs are all within the limit and must parse. So the
    // limit is not too strict for chains built in a loop or for deep statement nesting.
    EXPECT_NO_THROW(parse("{{ 1" + repeat(" + 1", 200) + " }}"));
    EXPECT_NO_THROW(parse(repeat("{% if x %}", 250) + repeat("{% endif %}", 250)));
    EXPECT_NO_THROW(parse("{% if x %}" + repeat("{% elif x %}", 250) + "{% endif %}"));
}

}  // namespace
}  // namespace jinja
