/*
 * Builds, compares and hashes the syntax tree. Node factories wrap a kind, plus either text or an
 * Expression or Statement, in a new const box. NodeList wraps a const vector, and every empty list
 * shares one static vector. Equality and hashing recurse along the same path: Node dispatches on
 * its kind, Statement visits its payload variant field by field, and each NodeList recurses into
 * its nodes. Each hashInto combines the fields its operator== compares, pairing
 * canonicallyEquivalent with hashCanonically, so equal values give equal hashes.
 */
#include "template/front/Node.h"

#include <algorithm>

namespace jinja {

namespace {

// Empty bodies (no else part, an empty loop) are common; they share one list.
const std::shared_ptr<const std::vector<Node>>& emptyNodes() {
    // The function-local static is built once, on first use, and its initialization is
    // thread-safe; each NodeList copies the returned pointer.
    static const std::shared_ptr<const std::vector<Node>> empty =
        std::make_shared<const std::vector<Node>>();
    return empty;
}

}  // namespace

NodeList::NodeList() : nodes_(emptyNodes()) {}

// An empty vector never gets its own allocation: NodeList(std::vector<Node>{}) and NodeList() both
// point at the shared empty vector.
NodeList::NodeList(std::vector<Node> nodes)
    : nodes_(nodes.empty() ? emptyNodes()
                           : std::make_shared<const std::vector<Node>>(std::move(nodes))) {}

bool operator==(const NodeList& a, const NodeList& b) {
    // The size test must come first: std::equal with three iterators reads b only as far as a's
    // length, so [x] would otherwise equal [x, y].
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void NodeList::hashInto(ordered::Hasher& hasher) const {
    // The count is hashed before the nodes so that sibling lists split at different points differ,
    // e.g. bodies [a] and [b, c] against [a, b] and [c].
    hasher.combine(size());
    for (const Node& node : *this) node.hashInto(hasher);
}

bool operator==(const LoopVar& a, const LoopVar& b) {
    // The kind is compared as well as the names, so single("x") and tuple({"x"}) are unequal even
    // though both hold the vector {"x"}.
    return a.kind_ == b.kind_ && canonicallyEquivalent(a.names_, b.names_);
}

void LoopVar::hashInto(ordered::Hasher& hasher) const {
    hasher.combine(static_cast<std::uint64_t>(kind_));
    if (kind_ == Kind::single) {
        hashCanonically(hasher, names_.front());
    } else {
        hashCanonically(hasher, names_);
    }
}

bool operator==(const Statement& a, const Statement& b) {
    // kind() is the payload index, so equal kinds mean the same variant alternative; this check is
    // what lets b.as<T>() below meet its precondition.
    if (a.kind() != b.kind()) return false;
    using S = Statement;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = b.as<T>();
            // Program and Generation have only a body, and the final else stands for Filter, the
            // one alternative left. Call compares whether callerArgs is present before comparing
            // contents, so a call without parentheses differs from "call()" with an empty list.
            if constexpr (std::is_same_v<T, S::Program> || std::is_same_v<T, S::Generation>)
                return x.body == y.body;
            else if constexpr (std::is_same_v<T, S::Set>)
                return x.target == y.target && equalOptional(x.value, y.value) && x.body == y.body;
            else if constexpr (std::is_same_v<T, S::If>)
                return x.test == y.test && x.body == y.body && x.alternate == y.alternate;
            else if constexpr (std::is_same_v<T, S::For>)
                return x.loopVar == y.loopVar && x.iterable == y.iterable && x.body == y.body &&
                       x.elseBody == y.elseBody && equalOptional(x.test, y.test);
            else if constexpr (std::is_same_v<T, S::Macro>)
                return canonicallyEquivalent(x.name, y.name) &&
                       canonicallyEquivalent(x.parameters, y.parameters) &&
                       orderedMapsEqual(x.defaults, y.defaults) && x.body == y.body;
            else if constexpr (std::is_same_v<T, S::Break> || std::is_same_v<T, S::Continue>)
                return true;
            else if constexpr (std::is_same_v<T, S::Call>)
                return x.callable == y.callable &&
                       x.callerArgs.has_value() == y.callerArgs.has_value() &&
                       (!x.callerArgs || equalExpressions(*x.callerArgs, *y.callerArgs)) && x.body == y.body;
            else
                return x.filterExpr == y.filterExpr && x.body == y.body;
        },
        a.payload());
}

void Statement::hashInto(ordered::Hasher& h) const {
    // The kind is combined first, so a Program and a Generation with equal bodies still hash
    // differently, as they also compare unequal.
    h.combine(static_cast<std::uint64_t>(kind()));
    using S = Statement;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, S::Program> || std::is_same_v<T, S::Generation>) {
                x.body.hashInto(h);
            } else if constexpr (std::is_same_v<T, S::Set>) {
                x.target.hashInto(h);
                hashOptional(h, x.value);
                x.body.hashInto(h);
            } else if constexpr (std::is_same_v<T, S::If>) {
                x.test.hashInto(h);
                x.body.hashInto(h);
                x.alternate.hashInto(h);
            } else if constexpr (std::is_same_v<T, S::For>) {
                x.loopVar.hashInto(h);
                x.iterable.hashInto(h);
                x.body.hashInto(h);
                x.elseBody.hashInto(h);
                hashOptional(h, x.test);
            } else if constexpr (std::is_same_v<T, S::Macro>) {
                hashCanonically(h, x.name);
                hashCanonically(h, x.parameters);
                hashOrderedMap(h, x.defaults);
                x.body.hashInto(h);
            } else if constexpr (std::is_same_v<T, S::Break> || std::is_same_v<T, S::Continue>) {
            } else if constexpr (std::is_same_v<T, S::Call>) {
                x.callable.hashInto(h);
                // A 0 or 1 marks whether callerArgs is present, keeping absent arguments apart
                // from an empty list, as equality does.
                if (!x.callerArgs) {
                    h.combineWord(0);
                } else {
                    h.combineWord(1);
                    hashExpressions(h, *x.callerArgs);
                }
                x.body.hashInto(h);
            } else {
                x.filterExpr.hashInto(h);
                x.body.hashInto(h);
            }
        },
        payload_);
}

Node Node::text(std::string text) {
    // Text and comment boxes leave content as monostate, and expression and statement boxes leave
    // text empty; the accessors below rely on kind matching what was filled in.
    return Node(std::make_shared<const Box>(Box{Kind::text, std::move(text), {}}));
}
Node Node::comment(std::string text) {
    return Node(std::make_shared<const Box>(Box{Kind::comment, std::move(text), {}}));
}
Node Node::expression(Expression expression) {
    return Node(std::make_shared<const Box>(Box{Kind::expression, {}, std::move(expression)}));
}
Node Node::statement(Statement statement) {
    return Node(std::make_shared<const Box>(Box{Kind::statement, {}, std::move(statement)}));
}

Node::Kind Node::kind() const noexcept { return box_->kind; }

const std::string& Node::text() const {
    // Comment nodes share this accessor with text nodes; any other kind fails the precondition.
    VELMORAND_PRECONDITION(box_->kind == Kind::text || box_->kind == Kind::comment,
                           "node has no text");
    return box_->text;
}
const Expression& Node::expression() const {
    VELMORAND_PRECONDITION(box_->kind == Kind::expression, "node is not an expression");
    return std::get<Expression>(box_->content);
}
const Statement& Node::statement() const {
    VELMORAND_PRECONDITION(box_->kind == Kind::statement, "node is not a statement");
    return std::get<Statement>(box_->content);
}

bool operator==(const Node& a, const Node& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Node::Kind::text:
        // Text and comment bodies compare through canonicallyEquivalent rather than byte equality,
        // matching the hashCanonically call in hashInto.
        case Node::Kind::comment: return canonicallyEquivalent(a.text(), b.text());
        case Node::Kind::expression: return a.expression() == b.expression();
        case Node::Kind::statement: return a.statement() == b.statement();
    }
    return false;
}

void Node::hashInto(ordered::Hasher& h) const {
    h.combine(static_cast<std::uint64_t>(kind()));
    switch (kind()) {
        case Kind::text:
        case Kind::comment: hashCanonically(h, text()); break;
        case Kind::expression: expression().hashInto(h); break;
        case Kind::statement: statement().hashInto(h); break;
    }
}

std::size_t Node::hash() const {
    // Each call starts a fresh Hasher and walks the whole subtree; nothing is cached between
    // calls.
    ordered::Hasher h;
    hashInto(h);
    return static_cast<std::size_t>(h.finalize());
}

}  // namespace jinja
