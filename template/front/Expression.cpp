/*
 * Builds the template engine's expression tree nodes and gives them equality and hashing that
 * agree. Each node is an immutable payload in a shared Box, which also records the node's depth,
 * computed once by make from its children. Operator enums map to their source text through two
 * tables indexed by enum value. Equality walks both trees with visit, treating strings,
 * identifiers and filter or test names as equal under canonical equivalence. hashInto feeds the
 * same parts in the same order, using each text's canonical form, so equal expressions hash alike.
 */
#include "template/front/Expression.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

#include "template/front/OrderedMapAccess.h"

namespace jinja {
namespace {

// Each text's position is its operator's enum value. rawValue indexes by the enum and the lookups
// cast the index back, so the enums and tables must keep the same order. "-" and "+" appear in
// both tables, but unary and binary lookups are separate.
constexpr std::array<std::string_view, 4> unaryRaw = {"not", "-", "+", "*"};
constexpr std::array<std::string_view, 18> binaryRaw = {
    "+", "-", "*", "/", "//", "**", "%", "~", "==", "!=", "<", "<=", ">", ">=",
    "and", "or", "in", "not in",
};

int depthOf(const Expression& e) { return e.depth(); }
// An absent optional part adds no depth; an empty list or map likewise gives 0.
int depthOf(const std::optional<Expression>& e) { return e ? e->depth() : 0; }
int depthOf(const std::vector<Expression>& list) {
    int d = 0;
    for (const auto& e : list) d = std::max(d, e.depth());
    return d;
}
int depthOf(const ExpressionMap& map) {
    int d = 0;
    forEachEntry(map, [&](const std::string&, const Expression& e) { d = std::max(d, e.depth()); });
    return d;
}

template <typename... Parts>
int childDepth(const Parts&... parts) {
    // The fold takes the maximum depth over every part, using whichever depthOf overload each part
    // needs.
    int d = 0;
    ((d = std::max(d, depthOf(parts))), ...);
    return d;
}

// Text fields compare by canonical equivalence, matching the hashCanonically calls in hashInto.
bool equalText(const std::string& a, const std::string& b) { return canonicallyEquivalent(a, b); }

}  // namespace

std::string_view rawValue(UnaryOp op) noexcept { return unaryRaw[static_cast<std::size_t>(op)]; }
std::string_view rawValue(BinaryOp op) noexcept { return binaryRaw[static_cast<std::size_t>(op)]; }

std::optional<UnaryOp> unaryOpFromRawValue(std::string_view raw) noexcept {
    // A linear scan; text that names no operator gives nullopt. "not in" is matched as a single
    // entry.
    for (std::size_t i = 0; i < unaryRaw.size(); ++i) {
        if (unaryRaw[i] == raw) return static_cast<UnaryOp>(i);
    }
    return std::nullopt;
}

std::optional<BinaryOp> binaryOpFromRawValue(std::string_view raw) noexcept {
    for (std::size_t i = 0; i < binaryRaw.size(); ++i) {
        if (binaryRaw[i] == raw) return static_cast<BinaryOp>(i);
    }
    return std::nullopt;
}

const std::vector<UnaryOp>& allUnaryOps() {
    static const std::vector<UnaryOp> all = {UnaryOp::not_, UnaryOp::minus, UnaryOp::plus,
                                             UnaryOp::splat};
    return all;
}

const std::vector<BinaryOp>& allBinaryOps() {
    static const std::vector<BinaryOp> all = [] {
        std::vector<BinaryOp> ops;
        // Built from the table, so the list follows enum order.
        for (std::size_t i = 0; i < binaryRaw.size(); ++i) ops.push_back(static_cast<BinaryOp>(i));
        return ops;
    }();
    return all;
}

template <typename T>
Expression Expression::make(T payload) {
    // Leaf payloads keep 0 children, and a node's depth is one more than its deepest child. For
    // binary(+, integer(1), unary(-, identifier x)), the integer has depth 1, the unary 2 and the
    // binary 3.
    int children = 0;
    if constexpr (std::is_same_v<T, Array> || std::is_same_v<T, Tuple>) {
        children = childDepth(payload.items);
    } else if constexpr (std::is_same_v<T, Object>) {
        children = childDepth(payload.entries);
    } else if constexpr (std::is_same_v<T, Unary>) {
        children = childDepth(payload.operand);
    } else if constexpr (std::is_same_v<T, Binary>) {
        children = childDepth(payload.left, payload.right);
    } else if constexpr (std::is_same_v<T, Ternary>) {
        children = childDepth(payload.value, payload.test, payload.alternate);
    } else if constexpr (std::is_same_v<T, Call>) {
        children = childDepth(payload.callee, payload.arguments, payload.keywordArguments);
    } else if constexpr (std::is_same_v<T, Member>) {
        children = childDepth(payload.object, payload.property);
    } else if constexpr (std::is_same_v<T, Slice>) {
        children = childDepth(payload.object, payload.start, payload.stop, payload.step);
    } else if constexpr (std::is_same_v<T, Filter>) {
        children = childDepth(payload.operand, payload.arguments, payload.keywordArguments);
    } else if constexpr (std::is_same_v<T, Test>) {
        children = childDepth(payload.operand, payload.arguments);
    }
    // The payload is moved into a const Box held by shared_ptr, so copies of an Expression share
    // one node, which is never changed after construction.
    return Expression(std::make_shared<const Box>(Box{std::move(payload), children + 1}));
}

// A default-constructed expression is the shared null node.
Expression::Expression() : Expression(null()) {}

Expression Expression::string(std::string value) { return make(String{std::move(value)}); }
Expression Expression::number(double value) { return make(Number{value}); }
Expression Expression::integer(std::int64_t value) { return make(Integer{value}); }
Expression Expression::boolean(bool value) { return make(Boolean{value}); }
Expression Expression::null() {
    // Built once, on the first call; every null expression shares this box.
    static const Expression instance = make(Null{});
    return instance;
}
Expression Expression::array(std::vector<Expression> items) { return make(Array{std::move(items)}); }
Expression Expression::tuple(std::vector<Expression> items) { return make(Tuple{std::move(items)}); }
Expression Expression::object(ExpressionMap entries) { return make(Object{std::move(entries)}); }
Expression Expression::identifier(std::string name) { return make(Identifier{std::move(name)}); }
Expression Expression::unary(UnaryOp op, Expression operand) {
    return make(Unary{op, std::move(operand)});
}
Expression Expression::binary(BinaryOp op, Expression left, Expression right) {
    return make(Binary{op, std::move(left), std::move(right)});
}
Expression Expression::ternary(Expression value, Expression test,
                               std::optional<Expression> alternate) {
    return make(Ternary{std::move(value), std::move(test), std::move(alternate)});
}
Expression Expression::call(Expression callee, std::vector<Expression> arguments,
                            KeywordArguments keywordArguments) {
    return make(Call{std::move(callee), std::move(arguments), std::move(keywordArguments)});
}
Expression Expression::member(Expression object, Expression property, bool computed) {
    // `computed` takes part in equality and hashing, so the same object and property with a
    // different flag form a different expression.
    return make(Member{std::move(object), std::move(property), computed});
}
Expression Expression::slice(Expression object, std::optional<Expression> start,
                             std::optional<Expression> stop, std::optional<Expression> step) {
    return make(Slice{std::move(object), std::move(start), std::move(stop), std::move(step)});
}
Expression Expression::filter(Expression operand, std::string name,
                              std::vector<Expression> arguments,
                              KeywordArguments keywordArguments) {
    return make(Filter{std::move(operand), std::move(name), std::move(arguments),
                       std::move(keywordArguments)});
}
Expression Expression::test(Expression operand, std::string name,
                            std::vector<Expression> arguments, bool negated) {
    return make(Test{std::move(operand), std::move(name), std::move(arguments), negated});
}

std::uint64_t doubleHashBits(double value) {
    // -0.0 compares equal to 0.0, so it is rewritten as +0.0 before its bits are taken. Otherwise,
    // two Number nodes that operator== calls equal would hash differently.
    if (value == 0.0) value = 0.0;
    return std::bit_cast<std::uint64_t>(value);
}

bool equalExpressions(const std::vector<Expression>& a, const std::vector<Expression>& b) {
    // Elements compare recursively with operator== on Expression.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool equalOptional(const std::optional<Expression>& a, const std::optional<Expression>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

void hashExpressions(ordered::Hasher& h, const std::vector<Expression>& list) {
    // The count goes first, so lists of different shapes, such as [[a], b] and [[a, b]], feed
    // different streams.
    h.combine(list.size());
    for (const auto& e : list) e.hashInto(h);
}

void hashOptional(ordered::Hasher& h, const std::optional<Expression>& e) {
    // A tag of 0 or 1 separates an absent part from a present one. Without it, a slice with only a
    // start would hash like one with only a stop.
    if (!e) {
        h.combineWord(0);
    } else {
        h.combineWord(1);
        e->hashInto(h);
    }
}

// Object literals are order-sensitive: entries are matched by position, keys by canonical
// equivalence and values by operator==.
bool orderedMapsEqual(const ExpressionMap& a, const ExpressionMap& b) {
    if (entryCount(a) != entryCount(b)) return false;
    bool same = true;
    std::size_t i = 0;
    forEachEntry(a, [&](const std::string& key, const Expression& value) {
        // After the first mismatch, the callback does nothing for the remaining entries.
        if (!same) return;
        const auto& [otherKey, otherValue] = entryAt(b, i++);
        same = canonicallyEquivalent(key, otherKey) && value == otherValue;
    });
    return same;
}

bool keywordArgumentsEqual(const KeywordArguments& a, const KeywordArguments& b) {
    // Keyword arguments ignore order: each key of `a` is looked up in `b`. Because the counts are
    // equal, every entry must find an equal value.
    if (entryCount(a) != entryCount(b)) return false;
    bool same = true;
    forEachEntry(a, [&](const std::string& key, const Expression& value) {
        if (!same) return;
        const Expression* other = findValue(b, key);
        same = other != nullptr && *other == value;
    });
    return same;
}

void hashOrderedMap(ordered::Hasher& hasher, const ExpressionMap& map) {
    // Order-sensitive like orderedMapsEqual: the count goes first, then each key's canonical form
    // and its value in turn.
    hasher.combine(entryCount(map));
    forEachEntry(map, [&](const std::string& key, const Expression& value) {
        hashCanonically(hasher, key);
        value.hashInto(hasher);
    });
}

void hashKeywordArguments(ordered::Hasher& hasher, const KeywordArguments& map) {
    // Each entry is hashed from a copy of the current hasher state, and the results are XORed. The
    // combined value therefore does not depend on entry order, matching keywordArgumentsEqual. A
    // map with no entries gives 0.
    std::uint64_t combined = 0;
    forEachEntry(map, [&](const std::string& key, const Expression& value) {
        ordered::Hasher copy = hasher;
        hashCanonically(copy, key);
        value.hashInto(copy);
        combined ^= copy.finalize();
    });
    hasher.combine(combined);
}

bool operator==(const Expression& a, const Expression& b) {
    // Checking the kinds first ensures that b holds a payload of x's type when b.as<T>() is
    // called.
    if (a.kind() != b.kind()) return false;
    using E = Expression;
    return a.visit([&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = b.as<T>();
        // Numbers compare with ==, so -0.0 equals 0.0. The final else compares the fields of a
        // Test: operand, name, arguments and the negated flag.
        if constexpr (std::is_same_v<T, E::String>) return equalText(x.value, y.value);
        else if constexpr (std::is_same_v<T, E::Number>) return x.value == y.value;
        else if constexpr (std::is_same_v<T, E::Integer>) return x.value == y.value;
        else if constexpr (std::is_same_v<T, E::Boolean>) return x.value == y.value;
        else if constexpr (std::is_same_v<T, E::Null>) return true;
        else if constexpr (std::is_same_v<T, E::Array> || std::is_same_v<T, E::Tuple>)
            return equalExpressions(x.items, y.items);
        else if constexpr (std::is_same_v<T, E::Object>) return orderedMapsEqual(x.entries, y.entries);
        else if constexpr (std::is_same_v<T, E::Identifier>) return equalText(x.name, y.name);
        else if constexpr (std::is_same_v<T, E::Unary>) return x.op == y.op && x.operand == y.operand;
        else if constexpr (std::is_same_v<T, E::Binary>)
            return x.op == y.op && x.left == y.left && x.right == y.right;
        else if constexpr (std::is_same_v<T, E::Ternary>)
            return x.value == y.value && x.test == y.test && equalOptional(x.alternate, y.alternate);
        else if constexpr (std::is_same_v<T, E::Call>)
            return x.callee == y.callee && equalExpressions(x.arguments, y.arguments) &&
                   keywordArgumentsEqual(x.keywordArguments, y.keywordArguments);
        else if constexpr (std::is_same_v<T, E::Member>)
            return x.object == y.object && x.property == y.property && x.computed == y.computed;
        else if constexpr (std::is_same_v<T, E::Slice>)
            return x.object == y.object && equalOptional(x.start, y.start) && equalOptional(x.stop, y.stop) &&
                   equalOptional(x.step, y.step);
        else if constexpr (std::is_same_v<T, E::Filter>)
            return x.operand == y.operand && equalText(x.name, y.name) &&
                   equalExpressions(x.arguments, y.arguments) &&
                   keywordArgumentsEqual(x.keywordArguments, y.keywordArguments);
        else
            return x.operand == y.operand && equalText(x.name, y.name) &&
                   equalExpressions(x.arguments, y.arguments) && x.negated == y.negated;
    });
}

void Expression::hashInto(ordered::Hasher& h) const {
    // Hashing the kind first keeps an Array and a Tuple with the same items from producing the
    // same stream.
    h.combine(static_cast<std::uint64_t>(kind()));
    using E = Expression;
    visit([&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Each branch feeds the fields that operator== compares: texts in canonical form and
        // numbers through doubleHashBits. This keeps equal expressions hashing alike.
        if constexpr (std::is_same_v<T, E::String>) hashCanonically(h, x.value);
        else if constexpr (std::is_same_v<T, E::Number>) h.combine(doubleHashBits(x.value));
        else if constexpr (std::is_same_v<T, E::Integer>) h.combine(static_cast<std::uint64_t>(x.value));
        else if constexpr (std::is_same_v<T, E::Boolean>) h.combineWord(x.value ? 1 : 0);
        else if constexpr (std::is_same_v<T, E::Null>) {
        } else if constexpr (std::is_same_v<T, E::Array> || std::is_same_v<T, E::Tuple>) {
            hashExpressions(h, x.items);
        } else if constexpr (std::is_same_v<T, E::Object>) {
            hashOrderedMap(h, x.entries);
        } else if constexpr (std::is_same_v<T, E::Identifier>) {
            hashCanonically(h, x.name);
        } else if constexpr (std::is_same_v<T, E::Unary>) {
            // Operators feed their source text rather than their enum value.
            h.combine(rawValue(x.op));
            x.operand.hashInto(h);
        } else if constexpr (std::is_same_v<T, E::Binary>) {
            h.combine(rawValue(x.op));
            x.left.hashInto(h);
            x.right.hashInto(h);
        } else if constexpr (std::is_same_v<T, E::Ternary>) {
            x.value.hashInto(h);
            x.test.hashInto(h);
            hashOptional(h, x.alternate);
        } else if constexpr (std::is_same_v<T, E::Call>) {
            x.callee.hashInto(h);
            hashExpressions(h, x.arguments);
            hashKeywordArguments(h, x.keywordArguments);
        } else if constexpr (std::is_same_v<T, E::Member>) {
            x.object.hashInto(h);
            x.property.hashInto(h);
            h.combineWord(x.computed ? 1 : 0);
        } else if constexpr (std::is_same_v<T, E::Slice>) {
            x.object.hashInto(h);
            hashOptional(h, x.start);
            hashOptional(h, x.stop);
            hashOptional(h, x.step);
        } else if constexpr (std::is_same_v<T, E::Filter>) {
            x.operand.hashInto(h);
            hashCanonically(h, x.name);
            hashExpressions(h, x.arguments);
            hashKeywordArguments(h, x.keywordArguments);
        } else {
            x.operand.hashInto(h);
            hashCanonically(h, x.name);
            hashExpressions(h, x.arguments);
            h.combineWord(x.negated ? 1 : 0);
        }
    });
}

std::size_t Expression::hash() const {
    ordered::Hasher h;
    hashInto(h);
    // Each call uses a fresh hasher, and the 64-bit result is narrowed to size_t.
    return static_cast<std::size_t>(h.finalize());
}

}  // namespace jinja
