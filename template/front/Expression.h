#pragma once

// Expressions of the syntax tree. An Expression is one reference to an
// immutable, shared box holding one of 17 cases; copying an expression, a
// whole subtree included, copies that reference. Trees are built once by the
// parser (or read from JSON) and never changed. Equality is structural (never
// by the identity of boxes) and hashing agrees with it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrderedCollections/OrderedDictionary.h"
#include "platform/base/Precondition.h"
#include "template/front/CanonicalText.h"
#include "OrderedCollections/Hasher.h"

namespace jinja {

enum class UnaryOp : std::uint8_t { not_, minus, plus, splat };

enum class BinaryOp : std::uint8_t {
    add, subtract, multiply, divide, floorDivide, power, modulo, concat,
    equal, notEqual, less, lessEqual, greater, greaterEqual, and_, or_, in, notIn,
};

// Written forms: "not", "-", "+", "*" and "+", "-", ... "not in".
std::string_view rawValue(UnaryOp op) noexcept;
std::string_view rawValue(BinaryOp op) noexcept;
// The operator written exactly so, or none (no trimming, no case folding).
std::optional<UnaryOp> unaryOpFromRawValue(std::string_view raw) noexcept;
std::optional<BinaryOp> binaryOpFromRawValue(std::string_view raw) noexcept;
const std::vector<UnaryOp>& allUnaryOps();
const std::vector<BinaryOp>& allBinaryOps();

class Expression;

// Ordered maps from text key to expression: object literals and macro
// defaults keep their entries in source order.
using ExpressionMap = ordered::OrderedDictionary<std::string, Expression, TextHash, TextEqual>;
// Keyword arguments of calls and filters. Kept in source order so evaluation is
// deterministic, but compared and hashed without regard to order.
using KeywordArguments = ExpressionMap;

class Expression {
public:
    enum class Kind : std::uint8_t {
        string, number, integer, boolean, null, array, tuple, object, identifier,
        unary, binary, ternary, call, member, slice, filter, test,
    };

    struct String;
    struct Number;
    struct Integer;
    struct Boolean;
    struct Null;
    struct Array;
    struct Tuple;
    struct Object;
    struct Identifier;
    struct Unary;
    struct Binary;
    struct Ternary;
    struct Call;
    struct Member;
    struct Slice;
    struct Filter;
    struct Test;

    // The null literal.
    Expression();

    static Expression string(std::string value);
    static Expression number(double value);
    static Expression integer(std::int64_t value);
    static Expression boolean(bool value);
    static Expression null();
    static Expression array(std::vector<Expression> items);
    static Expression tuple(std::vector<Expression> items);
    static Expression object(ExpressionMap entries);
    static Expression identifier(std::string name);
    static Expression unary(UnaryOp op, Expression operand);
    static Expression binary(BinaryOp op, Expression left, Expression right);
    static Expression ternary(Expression value, Expression test, std::optional<Expression> alternate);
    static Expression call(Expression callee, std::vector<Expression> arguments,
                           KeywordArguments keywordArguments);
    static Expression member(Expression object, Expression property, bool computed);
    static Expression slice(Expression object, std::optional<Expression> start,
                            std::optional<Expression> stop, std::optional<Expression> step);
    static Expression filter(Expression operand, std::string name, std::vector<Expression> arguments,
                             KeywordArguments keywordArguments);
    static Expression test(Expression operand, std::string name, std::vector<Expression> arguments,
                           bool negated);

    Kind kind() const noexcept;

    // The payload of the case; as<T>() stops the program for another case.
    template <typename T>
    const T* getIf() const noexcept;
    template <typename T>
    const T& as() const;
    template <typename Visitor>
    decltype(auto) visit(Visitor&& visitor) const;

    // Levels of nested expressions below and including this one (a literal
    // has depth 1). The parser bounds it; evaluation and destruction recurse.
    int depth() const noexcept;

    friend bool operator==(const Expression& a, const Expression& b);
    void hashInto(ordered::Hasher& hasher) const;
    std::size_t hash() const;

private:
    struct Box;
    explicit Expression(std::shared_ptr<const Box> box) : box_(std::move(box)) {}
    template <typename T>
    static Expression make(T payload);

    std::shared_ptr<const Box> box_;
};

struct Expression::String { std::string value; };
struct Expression::Number { double value; };
struct Expression::Integer { std::int64_t value; };
struct Expression::Boolean { bool value; };
struct Expression::Null {};
struct Expression::Array { std::vector<Expression> items; };
struct Expression::Tuple { std::vector<Expression> items; };
struct Expression::Object { ExpressionMap entries; };
struct Expression::Identifier { std::string name; };
struct Expression::Unary {
    UnaryOp op;
    Expression operand;
};
struct Expression::Binary {
    BinaryOp op;
    Expression left;
    Expression right;
};
struct Expression::Ternary {
    Expression value;
    Expression test;
    std::optional<Expression> alternate;
};
struct Expression::Call {
    Expression callee;
    std::vector<Expression> arguments;
    KeywordArguments keywordArguments;
};
struct Expression::Member {
    Expression object;
    Expression property;
    bool computed;
};
struct Expression::Slice {
    Expression object;
    std::optional<Expression> start;
    std::optional<Expression> stop;
    std::optional<Expression> step;
};
struct Expression::Filter {
    Expression operand;
    std::string name;
    std::vector<Expression> arguments;
    KeywordArguments keywordArguments;
};
struct Expression::Test {
    Expression operand;
    std::string name;
    std::vector<Expression> arguments;
    bool negated;
};

struct Expression::Box {
    using Payload = std::variant<String, Number, Integer, Boolean, Null, Array, Tuple, Object,
                                 Identifier, Unary, Binary, Ternary, Call, Member, Slice, Filter,
                                 Test>;
    Payload payload;
    int depth;
};

inline Expression::Kind Expression::kind() const noexcept {
    return static_cast<Kind>(box_->payload.index());
}

inline int Expression::depth() const noexcept { return box_->depth; }

template <typename T>
const T* Expression::getIf() const noexcept {
    return std::get_if<T>(&box_->payload);
}

template <typename T>
const T& Expression::as() const {
    const T* payload = getIf<T>();
    VELMORAND_PRECONDITION(payload != nullptr, "expression is not of the requested case");
    return *payload;
}

template <typename Visitor>
decltype(auto) Expression::visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), box_->payload);
}

inline void hashInto(ordered::Hasher& hasher, const Expression& expression) {
    expression.hashInto(hasher);
}

// Equality and hashing of the members of tree values, shared by the tree
// types and macros.
bool equalExpressions(const std::vector<Expression>& a, const std::vector<Expression>& b);
bool equalOptional(const std::optional<Expression>& a, const std::optional<Expression>& b);
void hashExpressions(ordered::Hasher& hasher, const std::vector<Expression>& list);
void hashOptional(ordered::Hasher& hasher, const std::optional<Expression>& e);
// The bit pattern of a double with -0.0 taken as 0.0, so that hashing agrees
// with IEEE equality.
std::uint64_t doubleHashBits(double value);

// Equality and hashing of the maps inside expressions: ordered maps compare
// entry by entry in order; keyword-argument maps as sets of (name, expression).
bool orderedMapsEqual(const ExpressionMap& a, const ExpressionMap& b);
bool keywordArgumentsEqual(const KeywordArguments& a, const KeywordArguments& b);
void hashOrderedMap(ordered::Hasher& hasher, const ExpressionMap& map);
void hashKeywordArguments(ordered::Hasher& hasher, const KeywordArguments& map);

}  // namespace jinja
