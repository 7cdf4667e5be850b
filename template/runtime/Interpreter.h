#pragma once

// The tree walk of a render: node lists are walked in a scope, appending to
// one output string; statements bind names in scopes; expressions evaluate to
// values. Every failure is thrown: JinjaError (runtime) from the interpreter
// and the built-ins, TemplateException from raise_exception, ControlFlow from
// a break or continue that no loop catches.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "template/front/Expression.h"
#include "template/front/Macro.h"
#include "template/front/Node.h"
#include "template/front/Value.h"
#include "template/runtime/Environment.h"

namespace jinja {

namespace Interpreter {

// Renders the nodes in a fresh root scope made from the given scope's own
// variables (the built-in globals replace same-named entries).
std::string interpret(const NodeList& nodes, const Environment& environment);

// Walks nodes (or one node, or one statement) in a scope, appending to out.
void interpret(const NodeList& nodes, const Scope& env, std::string& out);
void interpretNode(const Node& node, const Scope& env, std::string& out);
void executeStatement(const Statement& statement, const Scope& env, std::string& out);

// Binds a value to an assignment target (a name, a tuple of targets, or a
// member of an object bound to a name).
void assign(const Expression& target, const Value& value, const Scope& env);

Value evaluateExpression(const Expression& expression, const Scope& env);
// The expression's value, read in place when it names a value held elsewhere
// (a variable, or an element or entry of one); anything else is evaluated
// into scratch. Use the reference at once: a later evaluation may rebind the
// variable it was read from.
const Value& evaluateInPlace(const Expression& expression, const Scope& env, Value& scratch);
// Appends the text of the expression's value to out, as appendDescription of
// evaluateExpression's result would; when it throws, out is as it was.
void appendExpression(const Expression& expression, const Scope& env, std::string& out);
Value evaluateUnaryValue(UnaryOp op, const Value& operand);
Value evaluateBinaryValues(BinaryOp op, const Value& left, const Value& right);
// obj[key]: characters of strings and elements of arrays by (negative) int,
// object entries by string key; undefined for everything else.
Value evaluateComputedMember(const Value& object, const Value& key);
Value evaluateSlice(const Value& value, const std::optional<Expression>& start,
                    const std::optional<Expression>& stop, const std::optional<Expression>& step,
                    const Scope& env);
// Runs the named test (a function bound in scope first, then the built-in
// table) on the values, element 0 being the tested value.
bool evaluateTest(std::string_view name, const ValueList& values, const Scope& env);

// Runs a macro below the calling scope and returns its text as a string value.
Value callMacro(const Macro& macro, const ValueList& arguments, const ValueMap& keywordArguments,
                const Scope& env);

// Call arguments: positional expressions with "*" spread into their
// elements, appended to values; keyword expressions in the order written.
void spreadArguments(const std::vector<Expression>& arguments, const Scope& env, ValueList& values);
ValueMap keywordValues(const KeywordArguments& keywords, const Scope& env);

// The loop object of item i of n.
Value makeLoopObject(std::int64_t index, std::int64_t totalCount);
// Makes the variable the loop object of item i of n: an object that already
// has the loop object's keys is rewritten in place (copied first when
// shared), anything else is replaced.
void advanceLoopObject(Value& loop, std::int64_t index, std::int64_t totalCount);

}  // namespace Interpreter
}  // namespace jinja
