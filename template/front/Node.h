#pragma once

// Nodes and statements of the syntax tree. A parsed template is a NodeList; a
// statement node carries a Statement, which may enclose further node lists.
// Node is one reference to an immutable shared box, NodeList one reference to
// an immutable shared list, so a macro value shares its body with the tree.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "template/front/Expression.h"

namespace jinja {

class Node;

// An immutable, shared list of nodes.
class NodeList {
public:
    NodeList();
    explicit NodeList(std::vector<Node> nodes);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const Node& operator[](std::size_t i) const;
    std::vector<Node>::const_iterator begin() const noexcept;
    std::vector<Node>::const_iterator end() const noexcept;
    const std::vector<Node>& nodes() const noexcept { return *nodes_; }

    friend bool operator==(const NodeList& a, const NodeList& b);
    void hashInto(ordered::Hasher& hasher) const;

private:
    std::shared_ptr<const std::vector<Node>> nodes_;
};

// The loop variable of a for statement: one name, or several names.
class LoopVar {
public:
    enum class Kind : std::uint8_t { single, tuple };

    static LoopVar single(std::string name) { return LoopVar(Kind::single, {std::move(name)}); }
    static LoopVar tuple(std::vector<std::string> names) {
        return LoopVar(Kind::tuple, std::move(names));
    }

    Kind kind() const noexcept { return kind_; }
    // The one name of a single loop variable.
    const std::string& name() const { return names_.front(); }
    const std::vector<std::string>& names() const noexcept { return names_; }

    friend bool operator==(const LoopVar& a, const LoopVar& b);
    void hashInto(ordered::Hasher& hasher) const;

private:
    LoopVar(Kind kind, std::vector<std::string> names) : kind_(kind), names_(std::move(names)) {}
    Kind kind_;
    std::vector<std::string> names_;
};

class Statement {
public:
    enum class Kind : std::uint8_t {
        program, set, if_, for_, macro, break_, continue_, call, filter, generation,
    };

    struct Program { NodeList body; };
    // Inline form: value present, body empty; block form: no value, the body.
    struct Set {
        Expression target;
        std::optional<Expression> value;
        NodeList body;
    };
    // An "elif" is an alternate of one statement node holding the nested if.
    struct If {
        Expression test;
        NodeList body;
        NodeList alternate;
    };
    struct For {
        LoopVar loopVar;
        Expression iterable;
        NodeList body;
        NodeList elseBody;
        std::optional<Expression> test;
    };
    struct Macro {
        std::string name;
        std::vector<std::string> parameters;
        ExpressionMap defaults;
        NodeList body;
    };
    struct Break {};
    struct Continue {};
    // callerArgs is absent without parentheses after "call", and an empty list
    // for "call()".
    struct Call {
        Expression callable;
        std::optional<std::vector<Expression>> callerArgs;
        NodeList body;
    };
    struct Filter {
        Expression filterExpr;
        NodeList body;
    };
    struct Generation { NodeList body; };

    using Payload =
        std::variant<Program, Set, If, For, Macro, Break, Continue, Call, Filter, Generation>;

    template <typename T>
        requires std::is_constructible_v<Payload, T>
    Statement(T payload) : payload_(std::move(payload)) {}  // NOLINT: implicit by design

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    template <typename T>
    const T* getIf() const noexcept {
        return std::get_if<T>(&payload_);
    }
    template <typename T>
    const T& as() const {
        const T* p = getIf<T>();
        VELMORAND_PRECONDITION(p != nullptr, "statement is not of the requested case");
        return *p;
    }

    friend bool operator==(const Statement& a, const Statement& b);
    void hashInto(ordered::Hasher& hasher) const;

private:
    Payload payload_;
};

class Node {
public:
    enum class Kind : std::uint8_t { text, expression, statement, comment };

    static Node text(std::string text);
    static Node expression(Expression expression);
    static Node statement(Statement statement);
    static Node comment(std::string text);

    Kind kind() const noexcept;
    // The text of a text or comment node.
    const std::string& text() const;
    const Expression& expression() const;
    const Statement& statement() const;

    friend bool operator==(const Node& a, const Node& b);
    void hashInto(ordered::Hasher& hasher) const;
    std::size_t hash() const;

private:
    struct Box;
    explicit Node(std::shared_ptr<const Box> box) : box_(std::move(box)) {}
    std::shared_ptr<const Box> box_;
};

struct Node::Box {
    Kind kind;
    std::string text;
    std::variant<std::monostate, Expression, Statement> content;
};

inline std::size_t NodeList::size() const noexcept { return nodes_->size(); }
inline bool NodeList::empty() const noexcept { return nodes_->empty(); }
inline const Node& NodeList::operator[](std::size_t i) const { return (*nodes_)[i]; }
inline std::vector<Node>::const_iterator NodeList::begin() const noexcept {
    return nodes_->begin();
}
inline std::vector<Node>::const_iterator NodeList::end() const noexcept { return nodes_->end(); }

}  // namespace jinja
