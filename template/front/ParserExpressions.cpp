// The expression half of the parser: one operation per precedence level,
// loosest first (sequence, conditional, or, and, not, comparison, + and -,
// concatenation, filters, * / // %, **, unary signs, postfix access, primary).

#include <charconv>
#include <cmath>

#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/Parser.h"
#include "template/front/ParserDepth.h"

namespace jinja {

using Kind = Token::Kind;

// Expressions built by loops ("a + b + c", "x | f | g", "'a' 'b' 'c'") grow
// one level per step without recursion in the parser; their depth is bounded
// here because evaluating and destroying them recurses.
Expression Parser::bounded(Expression expression) const {
    // The message is the guard's own, so tryParseTernary rethrows this failure too instead of
    // reading it as an absent slice bound.
    if (expression.depth() > limits::maxDepth) throw JinjaError::parser(nestingTooDeepMessage());
    return expression;
}

Expression Parser::parseExpressionSequence() {
    Expression first = parseTernary();
    // A single expression comes back unwrapped. Only a top-level comma makes a tuple, so "a, b"
    // gives a two-item tuple without parentheses.
    if (!at(Kind::comma)) return first;
    std::vector<Expression> items{std::move(first)};
    while (at(Kind::comma)) {
        advance();
        items.push_back(parseTernary());
    }
    return bounded(Expression::tuple(std::move(items)));
}

Expression Parser::parseTernary() {
    // Every parenthesised, bracketed or argument expression re-enters here, so this guard bounds
    // recursion through nested groups: "((x))" costs one level per parenthesis on top of the outer
    // call.
    DepthGuard guard(*this);
    Expression value = parseOr();
    if (!at(Kind::if_)) return value;
    advance();
    // The condition is read at the or level, so a conditional inside the condition needs
    // parentheses. The else branch recurses into parseTernary, so "a if b else c if d else e"
    // nests to the right.
    Expression test = parseOr();
    std::optional<Expression> alternate;
    // Without else the alternate stays empty, as in "x if y".
    if (at(Kind::else_)) {
        advance();
        alternate = parseTernary();
    }
    return bounded(Expression::ternary(std::move(value), std::move(test), std::move(alternate)));
}

Expression Parser::parseOr() {
    Expression left = parseAnd();
    while (at(Kind::or_)) {
        advance();
        // The loop makes chains left-associative: "a or b or c" is (a or b) or c. The same holds
        // for and below.
        left = bounded(Expression::binary(BinaryOp::or_, std::move(left), parseAnd()));
    }
    return left;
}

Expression Parser::parseAnd() {
    Expression left = parseNot();
    while (at(Kind::and_)) {
        advance();
        left = bounded(Expression::binary(BinaryOp::and_, std::move(left), parseNot()));
    }
    return left;
}

Expression Parser::parseNot() {
    // Plain expressions pass straight through without spending depth. Each "not" in "not not x"
    // recurses and adds one guarded level.
    if (!at(Kind::not_)) return parseComparison();
    DepthGuard guard(*this);
    advance();
    return bounded(Expression::unary(UnaryOp::not_, parseNot()));
}

Expression Parser::parseComparison() {
    Expression left = parseTerm();
    // All comparison operators share one level and chain to the left: "a < b < c" becomes (a < b)
    // < c, not a pairwise chain.
    while (true) {
        std::optional<BinaryOp> op;
        switch (kind()) {
            case Kind::equal: op = BinaryOp::equal; break;
            case Kind::notEqual: op = BinaryOp::notEqual; break;
            case Kind::less: op = BinaryOp::less; break;
            case Kind::lessEqual: op = BinaryOp::lessEqual; break;
            case Kind::greater: op = BinaryOp::greater; break;
            case Kind::greaterEqual: op = BinaryOp::greaterEqual; break;
            case Kind::in: op = BinaryOp::in; break;
            default: break;
        }
        if (op) {
            advance();
            left = bounded(Expression::binary(*op, std::move(left), parseTerm()));
            continue;
        }
        // Only the infix "not in" is handled here. A prefix not was already taken by parseNot
        // before this level was reached.
        if (at(Kind::not_)) {
            advance();
            if (at(Kind::in)) {
                advance();
                left = bounded(Expression::binary(BinaryOp::notIn, std::move(left), parseTerm()));
                continue;
            }
            // The "not" stays consumed; what follows may still be a test.
        }
        if (!at(Kind::is)) return left;
        advance();
        bool negated = false;
        if (at(Kind::not_)) {
            advance();
            negated = true;
        }
        std::string name;
        // Boolean and null tokens may name a test; the token's own text becomes the name.
        if (at(Kind::boolean) || at(Kind::null)) {
            name = peek().value();
            advance();
        } else if (at(Kind::identifier)) {
            name = consumeIdentifier();
        } else if (at(Kind::in)) {
            // The membership test: "x is in [1, 2]".
            name = "in";
            advance();
        } else {
            throw JinjaError::parser("Expected test name but found " +
                                     std::string(Token::name(kind())) + ".");
        }
        // Without parentheses a test takes at most one bare argument, read at the concatenation
        // level, and only when it starts with one of these tokens. So "x is t y" passes y.
        std::vector<Expression> arguments;
        switch (kind()) {
            case Kind::string: case Kind::number: case Kind::boolean: case Kind::null:
            case Kind::identifier: case Kind::openBracket: case Kind::openBrace:
                arguments.push_back(parseConcat());
                break;
            case Kind::openParen:
                advance();
                // parseArguments accepts keyword arguments here, but only the positional list is
                // kept.
                arguments = parseArguments().first;
                consume(Kind::closeParen, "Expected ')' after test arguments.");
                break;
            default: break;
        }
        // The loop continues after a test, so "x is t is u" applies u to the result of the t test.
        left = bounded(
            Expression::test(std::move(left), std::move(name), std::move(arguments), negated));
    }
}

Expression Parser::parseTerm() {
    Expression left = parseConcat();
    // Operands of + and - are concatenations, so "a + b ~ c" parses as a + (b ~ c).
    while (at(Kind::plus) || at(Kind::minus)) {
        const BinaryOp op = at(Kind::plus) ? BinaryOp::add : BinaryOp::subtract;
        advance();
        left = bounded(Expression::binary(op, std::move(left), parseConcat()));
    }
    return left;
}

namespace {

// These are the tokens that, right after an operand, start an implicit concatenation. Null and
// keyword tokens are absent, so they never join this way.
bool startsPrimary(Kind kind) {
    switch (kind) {
        case Kind::string: case Kind::identifier: case Kind::number: case Kind::boolean:
        case Kind::openParen: case Kind::openBracket: case Kind::openBrace:
            return true;
        default: return false;
    }
}

}  // namespace

Expression Parser::parseConcat() {
    Expression left = parseFilter();
    while (true) {
        if (at(Kind::concat)) {
            advance();
        } else if (at(Kind::eof) || !startsPrimary(kind())) {
            return left;
        }
        left = bounded(Expression::binary(BinaryOp::concat, std::move(left), parseFilter()));
    }
}

Expression Parser::parseFilter() {
    // Filters bind tighter than concatenation but looser than * and **. So "x * y | f" filters the
    // product, while "x ~ y | f" filters only y.
    Expression left = parseFactor();
    while (at(Kind::pipe)) {
        advance();
        // Each step wraps the whole chain built so far, so "x | f | g" applies f first and then g.
        std::string name = consumeIdentifier();
        std::vector<Expression> arguments;
        KeywordArguments keywordArguments;
        // The parentheses are optional; "x | f" gets empty positional and keyword lists.
        if (at(Kind::openParen)) {
            advance();
            std::tie(arguments, keywordArguments) = parseArguments();
            consume(Kind::closeParen, "Expected ')' after filter arguments.");
        }
        left = bounded(Expression::filter(std::move(left), std::move(name), std::move(arguments),
                                          std::move(keywordArguments)));
    }
    return left;
}

Expression Parser::parseFactor() {
    Expression left = parseExponent();
    while (true) {
        BinaryOp op;
        switch (kind()) {
            case Kind::multiply: op = BinaryOp::multiply; break;
            case Kind::divide: op = BinaryOp::divide; break;
            case Kind::floorDivide: op = BinaryOp::floorDivide; break;
            case Kind::modulo: op = BinaryOp::modulo; break;
            default: return left;
        }
        advance();
        left = bounded(Expression::binary(op, std::move(left), parseExponent()));
    }
}

Expression Parser::parseExponent() {
    // Power operands are unary expressions, and the loop is left-associative. So "-2 ** 2" is (-2)
    // ** 2, and "2 ** 3 ** 2" is (2 ** 3) ** 2, which is 64.
    Expression left = parseUnary();
    while (at(Kind::power)) {
        advance();
        left = bounded(Expression::binary(BinaryOp::power, std::move(left), parseUnary()));
    }
    return left;
}

Expression Parser::parseUnary() {
    if (!at(Kind::plus) && !at(Kind::minus)) return parseAccess();
    DepthGuard guard(*this);
    // Signs nest by guarded recursion, so "- - x" is minus(minus(x)).
    const UnaryOp op = at(Kind::plus) ? UnaryOp::plus : UnaryOp::minus;
    advance();
    return bounded(Expression::unary(op, parseUnary()));
}

std::optional<Expression> Parser::tryParseTernary() {
    // A token that cannot begin an expression fails at once, before anything
    // is consumed: answer that without the cost of throwing.
    switch (kind()) {
        // These are exactly the first tokens that parseUnary and parsePrimary accept; keyword
        // tokens are listed because parsePrimary reads them as names.
        case Kind::string: case Kind::number: case Kind::boolean: case Kind::null:
        case Kind::identifier: case Kind::and_: case Kind::or_: case Kind::not_: case Kind::in:
        case Kind::is: case Kind::if_: case Kind::else_: case Kind::for_: case Kind::set:
        case Kind::break_: case Kind::continue_: case Kind::openParen: case Kind::openBracket:
        case Kind::openBrace: case Kind::multiply: case Kind::plus: case Kind::minus:
            break;
        default: return std::nullopt;
    }
    try {
        return parseTernary();
    } catch (const JinjaError& e) {
        // A failed start or stop of a subscript is dropped, as the grammar
        // says; a nesting that is too deep is not a parse of that kind.
        if (e.message() == nestingTooDeepMessage()) throw;
        return std::nullopt;
    }
}

Expression Parser::parseAccess() {
    // The postfix loop applies calls, attributes and subscripts in source order, so "a.b(c)[0]" is
    // index(call(member(a, b), c), 0).
    Expression left = parsePrimary();
    while (true) {
        if (at(Kind::openParen)) {
            advance();
            auto [arguments, keywordArguments] = parseArguments();
            consume(Kind::closeParen, "Expected ')' after arguments.");
            left = bounded(Expression::call(std::move(left), std::move(arguments),
                                            std::move(keywordArguments)));
        } else if (at(Kind::dot)) {
            advance();
            // The name after a dot becomes a non-computed member. "a[b]" below instead makes a
            // computed member whose property is the expression b.
            Expression property = Expression::identifier(consumeIdentifier());
            left = bounded(Expression::member(std::move(left), std::move(property), false));
        } else if (at(Kind::openBracket)) {
            advance();
            // Both bounds are optional: "x[:2]" has no start, "x[1:]" has no stop, and "x[:]" has
            // neither.
            std::optional<Expression> start = tryParseTernary();
            if (at(Kind::colon)) {
                advance();
                std::optional<Expression> stop = tryParseTernary();
                std::optional<Expression> step;
                if (at(Kind::colon)) {
                    advance();
                    // A second colon must be followed by a step expression.
                    step = parseTernary();
                }
                left = bounded(Expression::slice(std::move(left), std::move(start),
                                                 std::move(stop), std::move(step)));
            } else {
                // This is "x[]": neither an index nor a colon follows the bracket.
                if (!start) throw JinjaError::parser("Invalid subscript");
                left = bounded(Expression::member(std::move(left), std::move(*start), true));
            }
            consume(Kind::closeBracket, "Expected ']' after index.");
        } else {
            return left;
        }
    }
}

Expression Parser::parseNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // Text without a point is read as a 64-bit integer; text with a point is read as a double.
    if (text.find('.') == std::string::npos) {
        std::int64_t value = 0;
        const auto result = std::from_chars(first, last, value);
        // Too large, or digits other than 0-9: the literal reads as 0.
        if (result.ec != std::errc() || result.ptr != last) value = 0;
        return Expression::integer(value);
    }
    double value = 0.0;
    // The fixed format accepts no exponent part, so only digits and the point may appear.
    const auto result = std::from_chars(first, last, value, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range && result.ptr == last) {
        // Without an exponent only a huge integer part overflows; a long run of
        // zeros after the point underflows to zero.
        const bool huge = text.find_first_of("123456789") < text.find('.');
        // For "0.000…1" the first nonzero digit lies after the point, so huge is false and the
        // value is 0.0. "12…3.5" overflows to HUGE_VAL.
        value = huge ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc() || result.ptr != last) {
        // Any other failure, or text left unread, gives 0.0.
        value = 0.0;
    }
    return Expression::number(value);
}

Expression Parser::parsePrimary() {
    switch (kind()) {
        case Kind::string: {
            Expression e = Expression::string(peek().value());
            advance();
            return e;
        }
        case Kind::number: {
            Expression e = parseNumber(peek().value());
            advance();
            return e;
        }
        case Kind::boolean: {
            const std::string& text = peek().value();
            // Only the exact texts "true" and "True" give true; any other boolean token text gives
            // false.
            Expression e = Expression::boolean(text == "true" || text == "True");
            advance();
            return e;
        }
        case Kind::null: advance(); return Expression::null();
        // In operand position, keyword tokens read as identifiers named by their token text.
        case Kind::identifier: case Kind::and_: case Kind::or_: case Kind::not_: case Kind::in:
        case Kind::is: case Kind::if_: case Kind::else_: case Kind::for_: case Kind::set:
        case Kind::break_: case Kind::continue_: {
            Expression e = Expression::identifier(peek().value());
            advance();
            return e;
        }
        case Kind::openParen: advance(); return parseGroupOrTuple();
        case Kind::openBracket: advance(); return parseArrayLiteral();
        case Kind::openBrace: advance(); return parseObjectLiteral();
        case Kind::multiply: {
            // Splat applies to a primary, not to a postfix chain, and the caller's postfix loop
            // then works on the splat: "*x.y" is member(splat(x), y).
            DepthGuard guard(*this);
            advance();
            return bounded(Expression::unary(UnaryOp::splat, parsePrimary()));
        }
        default:
            throw JinjaError::parser("Unexpected token for primary expression: " +
                                     std::string(Token::name(kind())));
    }
}

Expression Parser::parseGroupOrTuple() {
    // "()" is an empty tuple.
    if (at(Kind::closeParen)) {
        advance();
        return Expression::tuple({});
    }
    Expression first = parseTernary();
    // "(a)" is just a, with no tuple node. A comma makes a tuple, so "(a,)" has one item, and a
    // trailing comma as in "(a, b,)" is accepted.
    if (!at(Kind::comma)) {
        consume(Kind::closeParen, "Expected ')' after expression.");
        return first;
    }
    advance();
    std::vector<Expression> items{std::move(first)};
    while (!at(Kind::closeParen)) {
        items.push_back(parseTernary());
        if (!at(Kind::comma)) break;
        advance();
    }
    consume(Kind::closeParen, "Expected ')' after tuple.");
    return bounded(Expression::tuple(std::move(items)));
}

Expression Parser::parseArrayLiteral() {
    std::vector<Expression> items;
    // Both "[]" and a trailing comma as in "[a, b,]" are accepted. Any token other than ',' after
    // an item ends the loop, and consume then reports the missing ']'.
    while (!at(Kind::closeBracket)) {
        items.push_back(parseTernary());
        if (!at(Kind::comma)) break;
        advance();
    }
    consume(Kind::closeBracket, "Expected ']' after array literal.");
    return bounded(Expression::array(std::move(items)));
}

Expression Parser::parseObjectLiteral() {
    ExpressionMap pairs;
    auto keyError = [&] {
        return JinjaError::parser("Expected string literal or identifier for object key. Got " +
                                  std::string(Token::name(kind())) + " instead");
    };
    if (!at(Kind::closeBrace)) {
        while (true) {
            // Keys are literal text: "{a: 1}" keys on the name a itself, not on a variable's
            // value. Numbers and other tokens are rejected as keys.
            if (!at(Kind::identifier) && !at(Kind::string)) throw keyError();
            std::string key = peek().value();
            advance();
            consume(Kind::colon, "Expected ':' after object key.");
            setValue(pairs, std::move(key), parseTernary());
            // A missing comma after a value ends the loop, and the consume below reports the
            // missing '}'. A comma just before '}' is a trailing comma.
            if (at(Kind::closeBrace) || !at(Kind::comma)) break;
            advance();
            if (at(Kind::closeBrace)) break;
        }
    }
    consume(Kind::closeBrace, "Expected '}' after object literal.");
    return bounded(Expression::object(std::move(pairs)));
}

std::pair<std::vector<Expression>, KeywordArguments> Parser::parseArguments() {
    std::vector<Expression> arguments;
    KeywordArguments keywordArguments;
    // Callers take '(' before calling and consume ')' themselves.
    if (at(Kind::closeParen)) return {std::move(arguments), std::move(keywordArguments)};
    while (true) {
        // A two-token look-ahead tells "name=value" apart from a positional argument that starts
        // with a name. Both kinds may come in any order, so "f(a, k=1, b)" has positional a and b
        // and keyword k.
        if (at(Kind::identifier) && kind(1) == Kind::equals) {
            std::string name = peek().value();
            advance();
            advance();
            setValue(keywordArguments, std::move(name), parseTernary());
        } else {
            arguments.push_back(parseTernary());
        }
        if (!at(Kind::comma)) break;
        advance();
    }
    return {std::move(arguments), std::move(keywordArguments)};
}

}  // namespace jinja
