/*
 * Renders parsed syntax trees as compact one-line strings for test expectations. show(Expression)
 * dispatches on the expression variant and recurses through the list, map and optional helpers.
 * show(Node) switches on the node kind and hands statements to showStatement, whose bodies recurse
 * back into show(NodeList) wrapped in braces. Nodes in a list are joined by '; ', items by ', ',
 * and absent optional parts print as '_'.
 */
#include "TreePrinter.h"

#include "template/front/DoubleFormat.h"
#include "template/front/OrderedMapAccess.h"

namespace jinja::testing {
namespace {

// Indexes the table by the enum's integer value, so the names must stay in the same order as the
// values of BinaryOp's enumerators.
const char* binaryName(BinaryOp op) {
    static const char* names[] = {"add", "subtract", "multiply", "divide", "floorDivide", "power",
                                  "modulo", "concat", "equal", "notEqual", "less", "lessEqual",
                                  "greater", "greaterEqual", "and", "or", "in", "notIn"};
    return names[static_cast<int>(op)];
}

// Same positional lookup as binaryName, over four UnaryOp names.
const char* unaryName(UnaryOp op) {
    static const char* names[] = {"not", "minus", "plus", "splat"};
    return names[static_cast<int>(op)];
}

std::string list(const std::vector<Expression>& items) {
    std::string out = "[";
    // The separator goes before every item but the first, so an empty list prints '[]' and a
    // single item prints '[x]'.
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
    return out + "]";
}

std::string map(const ExpressionMap& entries) {
    std::string out = "{";
    bool first = true;
    // Entries appear in the order forEachEntry yields them. Keys print bare, without the quotes a
    // String expression gets.
    forEachEntry(entries, [&](const std::string& key, const Expression& value) {
        out += (first ? "" : ", ") + key + ": " + show(value);
        first = false;
    });
    return out + "}";
}

// An absent part prints as '_', which keeps positional forms readable, e.g. slice(xs, _, 2, _) for
// a slice with only a stop.
std::string optional(const std::optional<Expression>& e) { return e ? show(*e) : "_"; }

}  // namespace

std::string show(const Expression& expression) {
    using E = Expression;
    // The if-constexpr chain picks a branch at compile time from the alternative's type. Any
    // alternative not matched above falls to the final else, which prints it as test(...) from its
    // operand, negated flag, name and arguments.
    return expression.visit([](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // String literals are wrapped in single quotes with no escaping, so an embedded quote
        // prints as it stands.
        if constexpr (std::is_same_v<T, E::String>) return "'" + x.value + "'";
        else if constexpr (std::is_same_v<T, E::Number>) return formatDouble(x.value);
        else if constexpr (std::is_same_v<T, E::Integer>) return std::to_string(x.value);
        else if constexpr (std::is_same_v<T, E::Boolean>) return x.value ? "true" : "false";
        else if constexpr (std::is_same_v<T, E::Null>) return "none";
        else if constexpr (std::is_same_v<T, E::Array>) return list(x.items);
        else if constexpr (std::is_same_v<T, E::Tuple>) return "tuple" + list(x.items);
        else if constexpr (std::is_same_v<T, E::Object>) return map(x.entries);
        else if constexpr (std::is_same_v<T, E::Identifier>) return x.name;
        else if constexpr (std::is_same_v<T, E::Unary>)
            return std::string(unaryName(x.op)) + "(" + show(x.operand) + ")";
        else if constexpr (std::is_same_v<T, E::Binary>)
            return std::string(binaryName(x.op)) + "(" + show(x.left) + ", " + show(x.right) + ")";
        else if constexpr (std::is_same_v<T, E::Ternary>)
            return "ternary(" + show(x.value) + ", " + show(x.test) + ", " + optional(x.alternate) +
                   ")";
        else if constexpr (std::is_same_v<T, E::Call>)
            return "call(" + show(x.callee) + ", " + list(x.arguments) + ", " +
                   map(x.keywordArguments) + ")";
        else if constexpr (std::is_same_v<T, E::Member>)
            return "member(" + show(x.object) + ", " + show(x.property) +
                   (x.computed ? ", computed)" : ")");
        else if constexpr (std::is_same_v<T, E::Slice>)
            return "slice(" + show(x.object) + ", " + optional(x.start) + ", " + optional(x.stop) +
                   ", " + optional(x.step) + ")";
        else if constexpr (std::is_same_v<T, E::Filter>)
            return "filter(" + show(x.operand) + ", " + x.name + ", " + list(x.arguments) + ", " +
                   map(x.keywordArguments) + ")";
        else
            return "test(" + show(x.operand) + ", " + (x.negated ? "not " : "") + x.name + ", " +
                   list(x.arguments) + ")";
    });
}

namespace {

// Wraps a nested node list in braces, e.g. if(x){text 'a'}else{text 'b'}.
std::string body(const NodeList& nodes) { return std::string("{").append(show(nodes)).append("}"); }

std::string showStatement(const Statement& statement) {
    using S = Statement;
    // A Set with a value prints as 'set(target = value)'. Without a value it is a block set, and
    // its captured body follows, as in set(x){text 'a'}.
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, S::Program>) return "program" + body(x.body);
            else if constexpr (std::is_same_v<T, S::Set>)
                return "set(" + show(x.target) + (x.value ? " = " + show(*x.value) : "") + ")" +
                       (x.value ? "" : body(x.body));
            else if constexpr (std::is_same_v<T, S::If>)
                return "if(" + show(x.test) + ")" + body(x.body) +
                       (x.alternate.empty() ? "" : "else" + body(x.alternate));
            else if constexpr (std::is_same_v<T, S::For>) {
                std::string vars;
                for (const auto& n : x.loopVar.names()) vars += (vars.empty() ? "" : ", ") + n;
                // A tuple loop variable is parenthesised even when it has a single name, so 'for
                // a, b in xs' prints as for((a, b) in xs).
                if (x.loopVar.kind() == LoopVar::Kind::tuple) vars = "(" + vars + ")";
                // An inline filter prints as ' if test' inside the parentheses. The else body is
                // appended only when it is non-empty.
                return "for(" + vars + " in " + show(x.iterable) +
                       (x.test ? " if " + show(*x.test) : "") + ")" + body(x.body) +
                       (x.elseBody.empty() ? "" : "else" + body(x.elseBody));
            } else if constexpr (std::is_same_v<T, S::Macro>) {
                std::string params;
                for (const auto& p : x.parameters) params += (params.empty() ? "" : ", ") + p;
                // Parameters print in declaration order; the defaults follow as a map in
                // forEachEntry order, ahead of the body.
                return "macro " + x.name + "(" + params + ") " + map(x.defaults) + body(x.body);
            } else if constexpr (std::is_same_v<T, S::Break>) return "break";
            else if constexpr (std::is_same_v<T, S::Continue>) return "continue";
            else if constexpr (std::is_same_v<T, S::Call>)
                return "call" + (x.callerArgs ? list(*x.callerArgs) : std::string()) + "(" +
                       show(x.callable) + ")" + body(x.body);
            else if constexpr (std::is_same_v<T, S::Filter>)
                return "filterblock(" + show(x.filterExpr) + ")" + body(x.body);
            else
                return "generation" + body(x.body);
        },
        statement.payload());
}

}  // namespace

// The switch handles the four Node kinds. The trailing return is reached only if kind() yields a
// value outside them.
std::string show(const Node& node) {
    switch (node.kind()) {
        case Node::Kind::text: return "text '" + node.text() + "'";
        case Node::Kind::comment: return "comment '" + node.text() + "'";
        case Node::Kind::expression: return show(node.expression());
        case Node::Kind::statement: return showStatement(node.statement());
    }
    return "";
}

std::string show(const NodeList& nodes) {
    std::string out;
    // The separator decision looks at the output built so far, so a leading node that prints as an
    // empty string gets no separator after it.
    for (const Node& node : nodes) out += (out.empty() ? "" : "; ") + show(node);
    return out;
}

}  // namespace jinja::testing
