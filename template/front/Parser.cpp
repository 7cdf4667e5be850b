/*
 * Parses the lexer's token vector into a NodeList by recursive descent over the tag layer, handing
 * the expressions inside tags to parseTernary, parseFilter and related functions. parse wraps the
 * tokens in a Parser and runs parseTemplate, which calls parseNode until the eof token. parseNode
 * turns text and comment tokens into nodes directly; after "{{" it reads an expression, and after
 * "{%" it dispatches on the statement keyword. Each statement function reads its header up to
 * "%}", collects its body with parseNodesUntil, and then consumes its own end tag.
 */
#include "template/front/Parser.h"

#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/ParserDepth.h"

namespace jinja {

using Kind = Token::Kind;

const Token& Parser::consume(Token::Kind expected, std::string_view message) {
    // A token of the expected kind is taken only before eof, so eof is never consumed and a call
    // expecting eof always throws.
    if (current_ < tokens_.size() && !at(Kind::eof) && at(expected)) {
        const Token& token = tokens_[current_];
        advance();
        return token;
    }
    throw JinjaError::parser(std::string(message) + ". Got " + std::string(Token::name(kind())) +
                             " instead");
}

std::string Parser::consumeIdentifier() {
    switch (kind()) {
        // These keywords are accepted as names, so "{% for if in items %}" or a macro parameter
        // called set parses; other keywords, such as endif or macro, are rejected.
        case Kind::identifier: case Kind::if_: case Kind::for_: case Kind::in: case Kind::and_:
        case Kind::or_: case Kind::not_: case Kind::is: case Kind::else_: case Kind::set:
        case Kind::break_: case Kind::continue_: {
            std::string name = peek().value();
            advance();
            return name;
        }
        default:
            throw JinjaError::parser("Expected identifier but found " +
                                     std::string(Token::name(kind())) + ".");
    }
}

NodeList Parser::parse(const std::vector<Token>& tokens) {
    Parser parser(tokens);
    return parser.parseTemplate();
}

namespace {

// Appends a node, joining a text node to a text node before it.
void appendJoiningText(std::vector<Node>& nodes, Node node, bool dropEmptyText) {
    // Nodes are immutable, so two adjacent text nodes are merged by replacing the last one: text
    // "a" then text "b" leaves one node "ab". A comment or tag between them stops the join.
    if (node.kind() == Node::Kind::text) {
        if (!nodes.empty() && nodes.back().kind() == Node::Kind::text) {
            nodes.back() = Node::text(nodes.back().text() + node.text());
            return;
        }
        // Empty text is dropped only when there is no text node before it to join and the caller
        // asked for dropping, which parseTemplate always does and parseNodesUntil never does.
        if (dropEmptyText && node.text().empty()) return;
    }
    nodes.push_back(std::move(node));
}

}  // namespace

NodeList Parser::parseTemplate() {
    std::vector<Node> nodes;
    nodes.reserve(tokens_.size() / 3);
    while (current_ < tokens_.size() && !at(Kind::eof)) {
        appendJoiningText(nodes, parseNode(), true);
    }
    return NodeList(std::move(nodes));
}

Node Parser::parseNode() {
    switch (kind()) {
        case Kind::text: {
            Node node = Node::text(peek().value());
            advance();
            return node;
        }
        case Kind::openExpression: {
            advance();
            Expression expression = parseTernary();
            consume(Kind::closeExpression, "Expected '}}' after expression.");
            return Node::expression(std::move(expression));
        }
        case Kind::openStatement: {
            advance();
            return Node::statement(parseStatement());
        }
        case Kind::comment: {
            Node node = Node::comment(peek().value());
            advance();
            return node;
        }
        default:
            throw JinjaError::parser("Unexpected token type: " + std::string(Token::name(kind())));
    }
}

NodeList Parser::parseNodesUntil(std::initializer_list<Token::Kind> terminators) {
    std::vector<Node> nodes;
    while (current_ < tokens_.size() && !at(Kind::eof)) {
        // Only a "{%" whose next token is a terminator ends the body, and that "{%" is left for
        // the caller. Reaching eof also ends the loop without error, so each caller must check
        // what follows: in "{% if a %}x" the body is [x], and the if then fails as unclosed.
        if (at(Kind::openStatement)) {
            // Past the end the next token reads as eof, which no block ends on.
            const Kind next = kind(1);
            bool stop = false;
            for (Kind t : terminators) stop = stop || next == t;
            if (stop) break;
        }
        appendJoiningText(nodes, parseNode(), false);
    }
    return NodeList(std::move(nodes));
}

Statement Parser::parseStatement() {
    // The guard holds one level while this statement and its whole body are parsed, because nested
    // statements are reached again through parseNodesUntil and parseNode.
    DepthGuard guard(*this);
    switch (kind()) {
        case Kind::if_: advance(); return parseIfStatement();
        case Kind::for_: advance(); return parseForStatement();
        case Kind::set: advance(); return parseSetStatement();
        case Kind::macro: advance(); return parseMacroStatement();
        case Kind::call: advance(); return parseCallStatement();
        case Kind::filter: advance(); return parseFilterStatement();
        case Kind::generation: advance(); return parseGenerationStatement();
        case Kind::break_:
            advance();
            consume(Kind::closeStatement, "Expected '%}' after break.");
            return Statement::Break{};
        case Kind::continue_:
            advance();
            consume(Kind::closeStatement, "Expected '%}' after continue.");
            return Statement::Continue{};
        // Top-level parsing does not stop at end keywords, so a stray "{% endif %}" arrives here
        // and fails as an unknown statement named by the token's value.
        default: throw JinjaError::parser("Unknown statement: " + peek().value());
    }
}

Statement Parser::parseIfStatement() {
    Expression test = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after if condition.");
    NodeList body = parseNodesUntil({Kind::elif, Kind::else_, Kind::endif});
    if (!at(Kind::openStatement)) throw JinjaError::parser("Unclosed if statement");
    // Steps over the "{%" that parseNodesUntil stopped in front of, so the keyword after it
    // decides the branch.
    advance();
    NodeList alternate;
    if (at(Kind::elif)) {
        advance();
        // An elif calls parseIfStatement directly and so bypasses parseStatement's guard; the
        // depth is counted here instead. The nested call consumes the one shared endif: "{% if a
        // %}x{% elif b %}y{% endif %}" gives If(a, [x], [If(b, [y], [])]).
        DepthGuard guard(*this);  // each elif nests one level deeper
        alternate = NodeList({Node::statement(parseIfStatement())});
    } else if (at(Kind::else_)) {
        advance();
        consume(Kind::closeStatement, "Expected '%}' after else.");
        alternate = parseNodesUntil({Kind::endif});
        consume(Kind::openStatement, "Expected '{%' for endif.");
        consume(Kind::endif, "Expected 'endif'.");
        consume(Kind::closeStatement, "Expected '%}' after endif.");
    } else {
        // The "{%" of the endif tag was taken above, so only the keyword and "%}" remain.
        consume(Kind::endif, "Expected 'endif'.");
        consume(Kind::closeStatement, "Expected '%}' after endif.");
    }
    return Statement::If{std::move(test), std::move(body), std::move(alternate)};
}

Statement Parser::parseForStatement() {
    std::vector<std::string> names{consumeIdentifier()};
    while (at(Kind::comma)) {
        advance();
        names.push_back(consumeIdentifier());
    }
    // One name gives a single variable and two or more give a tuple, so "for k, v in items" yields
    // a two-name tuple.
    LoopVar loopVar =
        names.size() == 1 ? LoopVar::single(std::move(names[0])) : LoopVar::tuple(std::move(names));
    consume(Kind::in, "Expected 'in' in for loop.");
    // The iterable is parsed with parseFilter, and an "if" right after it starts the loop's test,
    // as in "for x in xs if x".
    Expression iterable = parseFilter();
    std::optional<Expression> test;
    if (at(Kind::if_)) {
        advance();
        test = parseTernary();
    }
    consume(Kind::closeStatement, "Expected '%}' after for loop.");
    NodeList body = parseNodesUntil({Kind::else_, Kind::endfor});
    if (!at(Kind::openStatement)) throw JinjaError::parser("Unclosed for loop");
    advance();
    NodeList elseBody;
    if (at(Kind::else_)) {
        advance();
        consume(Kind::closeStatement, "Expected '%}' after else.");
        elseBody = parseNodesUntil({Kind::endfor});
        // Both paths now stand after the "{%" of endfor: the else path takes it here, and the
        // other path took it before the else check.
        consume(Kind::openStatement, "Expected '{%' for endfor.");
    }
    consume(Kind::endfor, "Expected 'endfor'.");
    consume(Kind::closeStatement, "Expected '%}' after endfor.");
    return Statement::For{std::move(loopVar), std::move(iterable), std::move(body),
                          std::move(elseBody), std::move(test)};
}

// The body of a block statement up to its end tag, which is consumed.
NodeList Parser::parseBlockBody(Token::Kind endKeyword, std::string_view name) {
    NodeList body = parseNodesUntil({endKeyword});
    const std::string end = "end" + std::string(name);
    consume(Kind::openStatement, "Expected '{%' for " + end + ".");
    consume(endKeyword, "Expected '" + end + "'.");
    consume(Kind::closeStatement, "Expected '%}' after " + end + ".");
    return body;
}

Statement Parser::parseSetStatement() {
    Expression target = parseExpressionSequence();
    // With "=" the set is inline, "{% set x = 1 %}", with an empty body; without it the value is
    // the block up to endset.
    if (at(Kind::equals)) {
        advance();
        Expression value = parseExpressionSequence();
        consume(Kind::closeStatement, "Expected '%}' after set statement.");
        return Statement::Set{std::move(target), std::move(value), NodeList()};
    }
    consume(Kind::closeStatement, "Expected '%}' after set statement.");
    NodeList body = parseBlockBody(Kind::endset, "set");
    return Statement::Set{std::move(target), std::nullopt, std::move(body)};
}

Statement Parser::parseMacroStatement() {
    std::string name = consumeIdentifier();
    consume(Kind::openParen, "Expected '(' after macro name.");
    std::vector<std::string> parameters;
    ExpressionMap defaults;
    // An empty list "()" is allowed, but a trailing comma is not, because consumeIdentifier then
    // meets ')'.
    if (!at(Kind::closeParen)) {
        while (true) {
            parameters.push_back(consumeIdentifier());
            if (at(Kind::equals)) {
                advance();
                // A default is stored under its parameter's name; parameters without "=" appear
                // only in the list. A repeated name is listed twice, and its later default
                // replaces the earlier one.
                setValue(defaults, parameters.back(), parseTernary());
            }
            if (!at(Kind::comma)) break;
            advance();
        }
    }
    consume(Kind::closeParen, "Expected ')' after macro parameters.");
    consume(Kind::closeStatement, "Expected '%}' after macro definition.");
    NodeList body = parseBlockBody(Kind::endmacro, "macro");
    return Statement::Macro{std::move(name), std::move(parameters), std::move(defaults),
                            std::move(body)};
}

Statement Parser::parseCallStatement() {
    std::optional<std::vector<Expression>> callerArgs;
    // Caller arguments come in parentheses directly after "call", before the callable, as in "{%
    // call(x) m() %}".
    if (at(Kind::openParen)) {
        advance();
        callerArgs = parseArguments().first;
        consume(Kind::closeParen, "Expected ')' after caller arguments.");
    }
    Expression callable = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after call statement.");
    NodeList body = parseBlockBody(Kind::endcall, "call");
    return Statement::Call{std::move(callable), std::move(callerArgs), std::move(body)};
}

Statement Parser::parseFilterStatement() {
    Expression filterExpr = parseTernary();
    consume(Kind::closeStatement, "Expected '%}' after filter statement.");
    NodeList body = parseBlockBody(Kind::endfilter, "filter");
    return Statement::Filter{std::move(filterExpr), std::move(body)};
}

Statement Parser::parseGenerationStatement() {
    // A generation tag has no header: the "%}" follows the keyword at once.
    consume(Kind::closeStatement, "Expected '%}' after generation statement.");
    return Statement::Generation{parseBlockBody(Kind::endgeneration, "generation")};
}

}  // namespace jinja
