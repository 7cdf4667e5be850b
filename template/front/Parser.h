#pragma once

// Recursive-descent parser from the lexer's tokens to the template's nodes:
// one forward-only index, no backtracking, no error recovery. The statement
// half is in Parser.cpp, the expression half (one operation per precedence
// level) in ParserExpressions.cpp. A Parser object is one parse's state, for
// one thread; parse() makes its own, so it may run on any thread at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "template/front/Expression.h"
#include "template/front/Node.h"
#include "template/front/Token.h"

namespace jinja {

class Parser {
public:
    // The nodes of a template; throws JinjaError (parser) at the first problem.
    // Nesting (of blocks and of expressions, including chains such as
    // "a + b + c ...") deeper than limits::maxDepth is such a problem.
    static NodeList parse(const std::vector<Token>& tokens);

private:
    explicit Parser(const std::vector<Token>& tokens)
        : tokens_(tokens), eof_(Token::Kind::eof, "", 0) {}

    // Reading. Past the end of the list every token reads as eof.
    const Token& peek(std::size_t ahead = 0) const noexcept {
        const std::size_t i = current_ + ahead;
        return i < tokens_.size() ? tokens_[i] : eof_;
    }
    Token::Kind kind(std::size_t ahead = 0) const noexcept { return peek(ahead).kind(); }
    bool at(Token::Kind k) const noexcept { return kind() == k; }
    void advance() noexcept {
        if (current_ < tokens_.size()) ++current_;
    }
    const Token& consume(Token::Kind kind, std::string_view message);
    std::string consumeIdentifier();

    // Statements.
    NodeList parseTemplate();
    Node parseNode();
    Statement parseStatement();
    NodeList parseNodesUntil(std::initializer_list<Token::Kind> terminators);
    Statement parseIfStatement();
    Statement parseForStatement();
    Statement parseSetStatement();
    Statement parseMacroStatement();
    Statement parseCallStatement();
    Statement parseFilterStatement();
    Statement parseGenerationStatement();
    NodeList parseBlockBody(Token::Kind endKeyword, std::string_view name);

    // Expressions, loosest level first.
    Expression parseExpressionSequence();
    Expression parseTernary();
    Expression parseOr();
    Expression parseAnd();
    Expression parseNot();
    Expression parseComparison();
    Expression parseTerm();
    Expression parseConcat();
    Expression parseFilter();
    Expression parseFactor();
    Expression parseExponent();
    Expression parseUnary();
    Expression parseAccess();
    Expression parsePrimary();
    Expression parseGroupOrTuple();
    Expression parseArrayLiteral();
    Expression parseObjectLiteral();
    Expression parseNumber(const std::string& text);
    std::pair<std::vector<Expression>, KeywordArguments> parseArguments();
    std::optional<Expression> tryParseTernary();

    // Bounds recursion and the depth of the trees built by loops.
    class DepthGuard;
    Expression bounded(Expression expression) const;

    const std::vector<Token>& tokens_;
    const Token eof_;
    std::size_t current_ = 0;
    int depth_ = 0;
};

}  // namespace jinja
