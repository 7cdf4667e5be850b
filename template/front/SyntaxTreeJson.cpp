/*
 * Converts the template's expressions, statements, nodes and loop variables to nlohmann JSON and
 * back. Each value is an object with one key naming its case, holding a payload object. Keys "_0",
 * "_1"… in the payload carry positional fields, named keys carry the rest, and absent optionals
 * are left out. Writing goes through to_json overloads that nlohmann calls recursively on
 * assignment. Reading goes through a Reader whose methods recurse under a per-thread depth bound
 * and report malformed input as CodingError. The case tables are indexed by the Kind enums in both
 * directions, so their order must match those enums.
 */
#include "template/front/SyntaxTreeJson.h"

#include <nlohmann/json.hpp>

#include "OrderedCollections/JSONCoding.h"

#include <array>

#include "template/front/CodingError.h"
#include "template/front/Limits.h"
#include "template/front/OrderedMapAccess.h"

namespace jinja {

using json = nlohmann::json;

namespace {

// Position i in each table names the Kind whose value is i. Reordering a table or its enum alone
// swaps cases in both writing and reading.
constexpr std::array<std::string_view, 17> expressionCases = {
    "string", "number", "integer", "boolean", "null", "array", "tuple", "object", "identifier",
    "unary", "binary", "ternary", "call", "member", "slice", "filter", "test"};
constexpr std::array<std::string_view, 10> statementCases = {
    "program", "set", "if", "for", "macro", "break", "continue", "call", "filter", "generation"};
constexpr std::array<std::string_view, 4> nodeCases = {"text", "expression", "statement",
                                                       "comment"};
constexpr std::array<std::string_view, 2> loopVarCases = {"single", "tuple"};

// For example, wrap("null", {}) gives {"null": {}}, the shape caseOf expects back.
json wrap(std::string_view caseName, json payload) {
    json out = json::object();
    out[std::string(caseName)] = std::move(payload);
    return out;
}

json list(const std::vector<Expression>& items) {
    json out = json::array();
    for (const auto& e : items) out.push_back(e);
    return out;
}

// The keys go into a nlohmann json object, which keeps its keys sorted, so they are written in key
// order.
json keywordMap(const KeywordArguments& map) {
    json out = json::object();
    forEachEntry(map, [&](const std::string& key, const Expression& value) { out[key] = value; });
    return out;
}

}  // namespace

void to_json(json& out, UnaryOp op) { out = std::string(rawValue(op)); }
void to_json(json& out, BinaryOp op) { out = std::string(rawValue(op)); }

// The map's own JSON coding decides the shape. The reader below accepts only an array for it.
json orderedMapToJson(const ExpressionMap& map) { return json(map); }

void to_json(json& out, const Expression& expression) {
    using E = Expression;
    json p = json::object();
    // The final else is reached by the remaining alternative, with operand, name, arguments and
    // negated fields. The reader reads that back as a test.
    expression.visit([&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, E::String>) p["_0"] = x.value;
        else if constexpr (std::is_same_v<T, E::Number>) p["_0"] = x.value;
        else if constexpr (std::is_same_v<T, E::Integer>) p["_0"] = x.value;
        else if constexpr (std::is_same_v<T, E::Boolean>) p["_0"] = x.value;
        else if constexpr (std::is_same_v<T, E::Null>) {
        } else if constexpr (std::is_same_v<T, E::Array> || std::is_same_v<T, E::Tuple>) {
            p["_0"] = list(x.items);
        } else if constexpr (std::is_same_v<T, E::Object>) {
            p["_0"] = orderedMapToJson(x.entries);
        } else if constexpr (std::is_same_v<T, E::Identifier>) {
            p["_0"] = x.name;
        } else if constexpr (std::is_same_v<T, E::Unary>) {
            p["_0"] = x.op;
            p["_1"] = x.operand;
        } else if constexpr (std::is_same_v<T, E::Binary>) {
            p["_0"] = x.op;
            p["_1"] = x.left;
            p["_2"] = x.right;
        } else if constexpr (std::is_same_v<T, E::Ternary>) {
            p["_0"] = x.value;
            p["test"] = x.test;
            // An absent alternate is left out rather than written as null. The reader treats a
            // missing key and a null the same way.
            if (x.alternate) p["alternate"] = *x.alternate;
        } else if constexpr (std::is_same_v<T, E::Call>) {
            p["_0"] = x.callee;
            p["_1"] = list(x.arguments);
            p["_2"] = keywordMap(x.keywordArguments);
        } else if constexpr (std::is_same_v<T, E::Member>) {
            p["_0"] = x.object;
            p["_1"] = x.property;
            p["computed"] = x.computed;
        } else if constexpr (std::is_same_v<T, E::Slice>) {
            p["_0"] = x.object;
            if (x.start) p["start"] = *x.start;
            if (x.stop) p["stop"] = *x.stop;
            if (x.step) p["step"] = *x.step;
        } else if constexpr (std::is_same_v<T, E::Filter>) {
            p["_0"] = x.operand;
            p["_1"] = x.name;
            p["_2"] = list(x.arguments);
            p["_3"] = keywordMap(x.keywordArguments);
        } else {
            p["_0"] = x.operand;
            p["_1"] = x.name;
            p["_2"] = list(x.arguments);
            p["negated"] = x.negated;
        }
    });
    // The case name comes from expression.kind(), not from the visited alternative, so the two
    // must agree.
    out = wrap(expressionCases[static_cast<std::size_t>(expression.kind())], std::move(p));
}

void to_json(json& out, const NodeList& nodes) {
    out = json::array();
    for (const Node& node : nodes) out.push_back(node);
}

void to_json(json& out, const LoopVar& loopVar) {
    json p = json::object();
    // A single variable writes its name as a string, and a tuple writes its names as an array. On
    // reading, index 0 of loopVarCases means single.
    if (loopVar.kind() == LoopVar::Kind::single) {
        p["_0"] = loopVar.name();
    } else {
        p["_0"] = loopVar.names();
    }
    out = wrap(loopVarCases[static_cast<std::size_t>(loopVar.kind())], std::move(p));
}

void to_json(json& out, const Statement& statement) {
    using S = Statement;
    json p = json::object();
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The last else below covers the remaining alternative, which is written with
            // filterExpr and body and read back as a filter statement.
            if constexpr (std::is_same_v<T, S::Program> || std::is_same_v<T, S::Generation>) {
                p["_0"] = x.body;
            } else if constexpr (std::is_same_v<T, S::Set>) {
                p["target"] = x.target;
                if (x.value) p["value"] = *x.value;
                p["body"] = x.body;
            } else if constexpr (std::is_same_v<T, S::If>) {
                p["_0"] = x.test;
                p["_1"] = x.body;
                p["_2"] = x.alternate;
            } else if constexpr (std::is_same_v<T, S::For>) {
                p["_0"] = x.loopVar;
                p["_1"] = x.iterable;
                p["_2"] = x.body;
                p["_3"] = x.elseBody;
                if (x.test) p["test"] = *x.test;
            } else if constexpr (std::is_same_v<T, S::Macro>) {
                p["_0"] = x.name;
                p["_1"] = x.parameters;
                p["_2"] = orderedMapToJson(x.defaults);
                p["_3"] = x.body;
            } else if constexpr (std::is_same_v<T, S::Break> || std::is_same_v<T, S::Continue>) {
            } else if constexpr (std::is_same_v<T, S::Call>) {
                p["callable"] = x.callable;
                if (x.callerArgs) p["callerArgs"] = list(*x.callerArgs);
                p["body"] = x.body;
            } else {
                p["filterExpr"] = x.filterExpr;
                p["body"] = x.body;
            }
        },
        statement.payload());
    out = wrap(statementCases[static_cast<std::size_t>(statement.kind())], std::move(p));
}

void to_json(json& out, const Node& node) {
    json p = json::object();
    switch (node.kind()) {
        case Node::Kind::text:
        // Text and comment nodes share one payload shape and differ only in their case name.
        case Node::Kind::comment: p["_0"] = node.text(); break;
        case Node::Kind::expression: p["_0"] = node.expression(); break;
        case Node::Kind::statement: p["_0"] = node.statement(); break;
    }
    out = wrap(nodeCases[static_cast<std::size_t>(node.kind())], std::move(p));
}

namespace {

CodingError error(CodingError::Kind kind, std::string message) {
    return CodingError(kind, std::move(message));
}

// Used for every wrong JSON type. The message names what was expected, not what was found.
CodingError typeMismatch(std::string_view expected) {
    return error(CodingError::Kind::typeMismatch,
                 "Expected to decode " + std::string(expected) + " but found another kind.");
}

// Reads the JSON form with a bound on nesting, since reading recurses.
class Reader {
public:
    Expression expression(const json& j) {
        // Every expression, statement and node object holds a Level while it is read, so the
        // nesting of JSON objects is what gets bounded.
        Level level(*this);
        auto [index, p] = caseOf(j, expressionCases);
        switch (static_cast<Expression::Kind>(index)) {
            case Expression::Kind::string: return Expression::string(text(p, "_0"));
            case Expression::Kind::number: return Expression::number(number(p, "_0"));
            case Expression::Kind::integer: return Expression::integer(integer(p, "_0"));
            case Expression::Kind::boolean: return Expression::boolean(boolean(p, "_0"));
            case Expression::Kind::null: return Expression::null();
            case Expression::Kind::array: return Expression::array(expressions(p, "_0"));
            case Expression::Kind::tuple: return Expression::tuple(expressions(p, "_0"));
            // An object literal goes through orderedMap, whose values come back through from_json
            // into expression, and the thread-local depth keeps counting across that.
            case Expression::Kind::object: return Expression::object(orderedMap(required(p, "_0")));
            case Expression::Kind::identifier: return Expression::identifier(text(p, "_0"));
            case Expression::Kind::unary:
                return Expression::unary(unaryOpFromJson(required(p, "_0")),
                                         expression(required(p, "_1")));
            case Expression::Kind::binary:
                return Expression::binary(binaryOpFromJson(required(p, "_0")),
                                          expression(required(p, "_1")),
                                          expression(required(p, "_2")));
            case Expression::Kind::ternary:
                return Expression::ternary(expression(required(p, "_0")),
                                           expression(required(p, "test")),
                                           optionalExpression(p, "alternate"));
            case Expression::Kind::call:
                return Expression::call(expression(required(p, "_0")), expressions(p, "_1"),
                                        keywordMap(required(p, "_2")));
            case Expression::Kind::member:
                return Expression::member(expression(required(p, "_0")),
                                          expression(required(p, "_1")), boolean(p, "computed"));
            case Expression::Kind::slice:
                return Expression::slice(expression(required(p, "_0")),
                                         optionalExpression(p, "start"),
                                         optionalExpression(p, "stop"),
                                         optionalExpression(p, "step"));
            case Expression::Kind::filter:
                return Expression::filter(expression(required(p, "_0")), text(p, "_1"),
                                          expressions(p, "_2"), keywordMap(required(p, "_3")));
            case Expression::Kind::test:
                return Expression::test(expression(required(p, "_0")), text(p, "_1"),
                                        expressions(p, "_2"), boolean(p, "negated"));
        }
        throw typeMismatch("an expression");
    }

    Statement statement(const json& j) {
        Level level(*this);
        auto [index, p] = caseOf(j, statementCases);
        switch (static_cast<Statement::Kind>(index)) {
            case Statement::Kind::program: return Statement::Program{nodes(required(p, "_0"))};
            case Statement::Kind::set:
                return Statement::Set{expression(required(p, "target")),
                                      optionalExpression(p, "value"), nodes(required(p, "body"))};
            case Statement::Kind::if_:
                return Statement::If{expression(required(p, "_0")), nodes(required(p, "_1")),
                                     nodes(required(p, "_2"))};
            case Statement::Kind::for_:
                return Statement::For{loopVar(required(p, "_0")), expression(required(p, "_1")),
                                      nodes(required(p, "_2")), nodes(required(p, "_3")),
                                      optionalExpression(p, "test")};
            case Statement::Kind::macro: {
                std::vector<std::string> parameters;
                // Every parameter name must be a JSON string, or the read fails with a type
                // mismatch.
                for (const json& name : array(required(p, "_1"))) parameters.push_back(string(name));
                return Statement::Macro{text(p, "_0"), std::move(parameters),
                                        orderedMap(required(p, "_2")), nodes(required(p, "_3"))};
            }
            case Statement::Kind::break_: return Statement::Break{};
            case Statement::Kind::continue_: return Statement::Continue{};
            case Statement::Kind::call: {
                std::optional<std::vector<Expression>> callerArgs;
                // A missing or null callerArgs means no caller arguments at all, which is distinct
                // from an empty array giving an empty list.
                if (const json* args = optional(p, "callerArgs")) callerArgs = expressionList(*args);
                return Statement::Call{expression(required(p, "callable")), std::move(callerArgs),
                                       nodes(required(p, "body"))};
            }
            case Statement::Kind::filter:
                return Statement::Filter{expression(required(p, "filterExpr")),
                                         nodes(required(p, "body"))};
            case Statement::Kind::generation:
                return Statement::Generation{nodes(required(p, "_0"))};
        }
        throw typeMismatch("a statement");
    }

    Node node(const json& j) {
        Level level(*this);
        auto [index, p] = caseOf(j, nodeCases);
        switch (static_cast<Node::Kind>(index)) {
            case Node::Kind::text: return Node::text(text(p, "_0"));
            case Node::Kind::comment: return Node::comment(text(p, "_0"));
            case Node::Kind::expression: return Node::expression(expression(required(p, "_0")));
            case Node::Kind::statement: return Node::statement(statement(required(p, "_0")));
        }
        throw typeMismatch("a node");
    }

    NodeList nodes(const json& j) {
        std::vector<Node> list;
        // Each element must be a one-key node object; an empty array gives an empty list.
        for (const json& element : array(j)) list.push_back(node(element));
        return NodeList(std::move(list));
    }

    LoopVar loopVar(const json& j) {
        auto [index, p] = caseOf(j, loopVarCases);
        // caseOf returns only 0 or 1 for this two-entry table, so everything other than single is
        // tuple.
        if (index == 0) return LoopVar::single(text(p, "_0"));
        std::vector<std::string> names;
        for (const json& name : array(required(p, "_0"))) names.push_back(string(name));
        return LoopVar::tuple(std::move(names));
    }

    // The dictionary's own coding reads the flat array; its errors become
    // this reader's.
    ExpressionMap orderedMap(const json& j) {
        // The array check runs first, so a non-array fails as a type mismatch before the
        // dictionary's decoder runs.
        if (!j.is_array()) throw typeMismatch("an unkeyed container");
        try {
            return j.get<ExpressionMap>();
        } catch (const ordered::DecodingError& e) {
            // Decoder errors become dataCorrupted and nlohmann's own errors become typeMismatch,
            // each keeping the original text as its message.
            throw error(CodingError::Kind::dataCorrupted, e.debugDescription());
        } catch (const nlohmann::json::exception& e) {
            throw error(CodingError::Kind::typeMismatch, e.what());
        }
    }

    KeywordArguments keywordMap(const json& j) {
        if (!j.is_object()) throw typeMismatch("a keyed container");
        KeywordArguments map;
        // Entries are visited in the json object's sorted key order, and each value is read as a
        // full expression.
        for (const auto& [key, value] : j.items()) setValue(map, key, expression(value));
        return map;
    }

private:
    class Level {
    public:
        explicit Level(Reader&) {
            // The bound is twice the parser's limit. Level ignores its Reader argument, so all
            // reads on one thread share this count.
            if (++depth_ > 2 * limits::maxDepth) {
                // The count is undone before throwing, because the destructor never runs when the
                // constructor throws.
                --depth_;
                throw error(CodingError::Kind::dataCorrupted, "Syntax tree nesting is too deep");
            }
        }
        ~Level() { --depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    };

    template <std::size_t N>
    static std::pair<std::size_t, const json&> caseOf(const json& j,
                                                      const std::array<std::string_view, N>& names) {
        if (!j.is_object()) throw typeMismatch("a keyed container");
        std::size_t found = N;
        int count = 0;
        // Only the table's names are counted, so unknown extra keys are ignored. {"null": {}, "x":
        // 1} reads as null, while {} or two known keys fails.
        for (std::size_t i = 0; i < N; ++i) {
            if (j.contains(std::string(names[i]))) {
                found = i;
                ++count;
            }
        }
        if (count != 1) {
            throw error(CodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
        }
        const json& payload = j.at(std::string(names[found]));
        // Cases without fields still need an object payload: {"break": {}} reads, but {"break":
        // null} fails.
        if (!payload.is_object()) throw typeMismatch("a keyed container");
        return {found, payload};
    }

    // A missing key gives keyNotFound and a null value gives valueNotFound, so a required field
    // can never be null.
    static const json& required(const json& p, const char* key) {
        const auto it = p.find(key);
        if (it == p.end()) {
            throw error(CodingError::Kind::keyNotFound,
                        std::string("No value associated with key \"") + key + "\".");
        }
        if (it->is_null()) {
            throw error(CodingError::Kind::valueNotFound,
                        std::string("Expected a value for key \"") + key + "\" but found null.");
        }
        return *it;
    }
    // Absent and null both mean "no value", matching the writer, which omits empty optionals.
    static const json* optional(const json& p, const char* key) {
        const auto it = p.find(key);
        return it == p.end() || it->is_null() ? nullptr : &*it;
    }
    static const json& array(const json& j) {
        if (!j.is_array()) throw typeMismatch("an unkeyed container");
        return j;
    }
    static std::string string(const json& j) {
        if (!j.is_string()) throw typeMismatch("a string");
        return j.get<std::string>();
    }
    static std::string text(const json& p, const char* key) { return string(required(p, key)); }
    static double number(const json& p, const char* key) {
        const json& j = required(p, key);
        // Any JSON number is accepted here, integers included, and it is converted to double.
        if (!j.is_number()) throw typeMismatch("a number");
        return j.get<double>();
    }
    static std::int64_t integer(const json& p, const char* key) {
        const json& j = required(p, key);
        // Signed integers are accepted, and so are unsigned ones up to INT64_MAX. So
        // 9223372036854775807 reads, 9223372036854775808 is rejected, and 1.0 is rejected as not
        // an integer.
        if (j.is_number_integer() && !(j.is_number_unsigned() &&
                                       j.get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                    INT64_MAX))) {
            return j.get<std::int64_t>();
        }
        throw typeMismatch("a 64-bit integer");
    }
    static bool boolean(const json& p, const char* key) {
        const json& j = required(p, key);
        if (!j.is_boolean()) throw typeMismatch("a boolean");
        return j.get<bool>();
    }
    std::vector<Expression> expressionList(const json& j) {
        std::vector<Expression> items;
        for (const json& element : array(j)) items.push_back(expression(element));
        return items;
    }
    std::vector<Expression> expressions(const json& p, const char* key) {
        // The key is required; an empty array gives no items.
        return expressionList(required(p, key));
    }
    std::optional<Expression> optionalExpression(const json& p, const char* key) {
        const json* j = optional(p, key);
        if (j == nullptr) return std::nullopt;
        return expression(*j);
    }

    // Per thread, not per reader: the dictionary's decoding of object
    // literals and defaults comes back in through from_json below.
    static thread_local int depth_;
};

// Each Level pairs an increment with a decrement, even while an exception unwinds. So the count
// returns to zero after every top-level read, whether it succeeds or throws.
thread_local int Reader::depth_ = 0;

}  // namespace

UnaryOp unaryOpFromJson(const json& j) {
    if (!j.is_string()) throw typeMismatch("a string");
    // Operators are stored as their raw string. A non-string is a type mismatch, and an unknown
    // string is data corruption.
    if (auto op = unaryOpFromRawValue(j.get_ref<const std::string&>())) return *op;
    throw error(CodingError::Kind::dataCorrupted,
                "Cannot initialize UnaryOp from invalid String value " + j.get<std::string>());
}

BinaryOp binaryOpFromJson(const json& j) {
    if (!j.is_string()) throw typeMismatch("a string");
    if (auto op = binaryOpFromRawValue(j.get_ref<const std::string&>())) return *op;
    throw error(CodingError::Kind::dataCorrupted,
                "Cannot initialize BinaryOp from invalid String value " + j.get<std::string>());
}

// Each entry point builds a fresh Reader, but the depth count is per thread. A from_json reached
// during another read therefore adds to that read's depth.
Expression expressionFromJson(const json& j) { return Reader().expression(j); }
// nlohmann calls this for every Expression it decodes, so map values read by the dictionary's own
// coding pass the same checks and depth bound.
void from_json(const json& j, Expression& expression) { expression = expressionFromJson(j); }
Node nodeFromJson(const json& j) { return Reader().node(j); }
NodeList nodeListFromJson(const json& j) { return Reader().nodes(j); }
Statement statementFromJson(const json& j) { return Reader().statement(j); }
LoopVar loopVarFromJson(const json& j) { return Reader().loopVar(j); }
ExpressionMap orderedMapFromJson(const json& j) { return Reader().orderedMap(j); }

}  // namespace jinja
