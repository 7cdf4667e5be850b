// Statements: the node walk, set, if, filter and generation blocks, macro
// definitions, call blocks, for loops, break and continue.

#include <nlohmann/json.hpp>

#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/SyntaxTreeJson.h"
#include "template/runtime/ControlFlow.h"
#include "template/runtime/Filters.h"
#include "template/runtime/Interpreter.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::Interpreter {

namespace {

// Evaluates call arguments, spreading a "*" argument into its elements.
void appendArguments(const std::vector<Expression>& arguments, const Scope& env,
                     ValueList& values);
ValueMap evaluateKeywords(const KeywordArguments& keywords, const Scope& env);

// With a value expression the target is bound directly; without one, the block's body is rendered
// into its own string rather than into out, so a block set prints nothing and the captured text
// becomes the value.
void executeSet(const Statement::Set& set, const Scope& env) {
    if (set.value) {
        assign(set.target, evaluateExpression(*set.value, env), env);
        return;
    }
    std::string captured;
    // The body runs in the same scope, so names it sets stay visible after the set.
    interpret(set.body, env, captured);
    // "{% set x | f | g(a) %}" parses its target as a filter chain over the
    // name: the block's text goes through the chain, innermost first.
    std::vector<const Expression::Filter*> chain;
    const Expression* target = &set.target;
    // Unwraps from the outside in: "x | f | g(a)" parses as filter g over filter f over x, so
    // chain holds g then f and target ends at the name x.
    while (const auto* filter = target->getIf<Expression::Filter>()) {
        chain.push_back(filter);
        target = &filter->operand;
    }
    Value value(std::move(captured));
    // Walking the chain backwards applies the innermost filter first: the text goes through f,
    // then through g with a as its extra argument.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        ValueList args;
        args.push_back(std::move(value));
        // Unlike filters in expressions, which take their arguments plainly, a "*" argument here
        // is spread into its elements.
        appendArguments((*it)->arguments, env, args);
        value = applyFilter((*it)->name, args, evaluateKeywords((*it)->keywordArguments, env), env);
    }
    // The unwrapped target is bound like any set target; a target that is not assignable throws
    // from assign.
    assign(*target, std::move(value), env);
}

// Reads the test in place, so testing a variable does not copy its value.
bool testHolds(const Expression& test, const Scope& env) {
    Value scratch;
    return evaluateInPlace(test, env, scratch).isTruthy();
}

void executeIf(const Statement::If& statement, const Scope& env, std::string& out) {
    if (testHolds(statement.test, env)) {
        interpret(statement.body, env, out);
    } else {
        // When the test fails the alternate list is rendered; an empty alternate renders nothing.
        interpret(statement.alternate, env, out);
    }
}

// Filter blocks take the filter from a name, a filter expression (its operand
// unused) or a call of a name, whose arguments follow the block's text.
void executeFilterBlock(const Statement::Filter& statement, const Scope& env, std::string& out) {
    std::string text;
    // The block's text is rendered first and becomes the filter's first argument, ahead of any
    // written arguments.
    interpret(statement.body, env, text);
    ValueList args;
    args.emplace_back(std::move(text));
    ValueMap kwargs;
    std::string name;
    const Expression& expr = statement.filterExpr;
    if (const auto* id = expr.getIf<Expression::Identifier>()) {
        name = id->name;
    } else if (const auto* filter = expr.getIf<Expression::Filter>()) {
        name = filter->name;
        for (const Expression& argument : filter->arguments) {
            args.push_back(evaluateExpression(argument, env));
        }
        kwargs = evaluateKeywords(filter->keywordArguments, env);
    } else if (const auto* call = expr.getIf<Expression::Call>();
               call != nullptr && call->callee.kind() == Expression::Kind::identifier) {
        name = call->callee.as<Expression::Identifier>().name;
        appendArguments(call->arguments, env, args);
        kwargs = evaluateKeywords(call->keywordArguments, env);
    } else {
        // Any other form, such as a call of a member, is rejected.
        throw JinjaError::runtime("Invalid filter expression in filter statement");
    }
    const Value result = applyFilter(name, args, kwargs, env);
    std::string piece;
    result.appendDescription(piece);
    appendChecked(out, piece);
}

// The callable is either a call expression, split into callee and arguments, or any other
// expression, which is called with no arguments.
void executeCallBlock(const Statement::Call& statement, const Scope& env, std::string& out) {
    const Expression* callee = &statement.callable;
    const std::vector<Expression>* arguments = nullptr;
    const KeywordArguments* keywords = nullptr;
    if (const auto* call = statement.callable.getIf<Expression::Call>()) {
        callee = &call->callee;
        arguments = &call->arguments;
        keywords = &call->keywordArguments;
    }
    const Value function = evaluateExpression(*callee, env);
    // caller is bound in a child of the block's scope, and that child is the scope the function or
    // macro runs in; callMacro copies caller from it into the macro's own scope.
    const Scope callScope = Environment::make(env);
    const auto callerArgs = statement.callerArgs;
    // The caller function captures these local copies, not references into the statement.
    const NodeList body = statement.body;
    // The function holds its scope weakly: a template can store caller in an
    // object of that very scope, and a strong hold would then keep the scope
    // and the function alive in a cycle after the render.
    const std::weak_ptr<Environment> blockScope = env;
    callScope->set("caller", Value::function([blockScope, callerArgs, body](
                                                 const ValueList& args, const ValueMap&,
                                                 const Scope&) -> Value {
        NestingGuard guard;
        const Scope enclosing = blockScope.lock();
        // Once the block's scope is released, caller can no longer run and throws instead.
        if (enclosing == nullptr) throw JinjaError::runtime("caller called after its call block ended");
        // The caller body renders below the block's enclosing scope, not below the macro's scope,
        // so names bound inside the macro reach it only as arguments.
        const Scope scope = Environment::make(enclosing);
        if (callerArgs) {
            // Extra arguments are dropped and missing ones leave their parameter unbound: with
            // parameters (a, b), caller(1) sets only a, and b is looked up in the enclosing
            // scopes.
            const std::size_t count = std::min(callerArgs->size(), args.size());
            for (std::size_t k = 0; k < count; ++k) {
                const auto* id = (*callerArgs)[k].getIf<Expression::Identifier>();
                if (id == nullptr) throw JinjaError::runtime("Caller parameter must be an identifier");
                scope->set(id->name, args[k]);
            }
        }
        std::string text;
        interpret(body, scope, text);
        return Value(std::move(text));
    }));
    ValueList args;
    // The call's arguments are evaluated in the block's own scope, after caller is set up, with
    // "*" arguments spread.
    if (arguments != nullptr) appendArguments(*arguments, env, args);
    const ValueMap kwargs = keywords != nullptr ? evaluateKeywords(*keywords, env) : ValueMap();
    Value result;
    if (function.isFunction()) {
        result = function.asFunction()(args, kwargs, callScope);
    } else if (function.isMacro()) {
        result = callMacro(function.asMacro(), args, kwargs, callScope);
    } else {
        throw JinjaError::runtime("Cannot call non-function value");
    }
    std::string piece;
    result.appendDescription(piece);
    appendChecked(out, piece);
}

// The items of a for loop's iterable.
ValueList loopItems(const Value& iterable) {
    // Arrays yield no items here: executeFor walks them in place and only converts other kinds.
    ValueList items;
    switch (iterable.kind()) {
        case Value::Kind::string: {
            const std::string& text = iterable.asString();
            // characterStarts gives one more offset than there are characters; item i is the text
            // from starts[i] to starts[i+1].
            const auto starts = characterStarts(text);
            items.reserve(starts.size() - 1);
            for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
                items.emplace_back(std::string(text, starts[i], starts[i + 1] - starts[i]));
            }
            break;
        }
        case Value::Kind::object:
            items.reserve(iterable.asObject().size());
            // Each object entry becomes a two-element array [key, value], checked for depth as it
            // is built.
            forEachEntry(iterable.asObject(), [&](const std::string& key, const Value& value) {
                items.push_back(checkedDepth(Value(ValueList{Value(key), value})));
            });
            break;
        case Value::Kind::array:
            break;
        default:
            throw JinjaError::runtime("Cannot iterate over non-iterable value");
    }
    return items;
}

void bindLoopVariable(const LoopVar& loopVar, Value::Kind iterableKind, const Value& item,
                      Environment& scope) {
    if (loopVar.kind() == LoopVar::Kind::single) {
        // For an object the item is [key, value] and a single name takes only the key: iterating
        // over {"a": 1} binds "a".
        if (iterableKind == Value::Kind::object) {
            scope.set(loopVar.name(), item.asArray()[0]);
        } else {
            scope.set(loopVar.name(), item);
        }
        return;
    }
    const auto& names = loopVar.names();
    // A string item is one character: with names (a, b) over "xy", a takes the character and b is
    // undefined on each item.
    if (iterableKind == Value::Kind::string) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            scope.set(names[k], k == 0 ? item : Value::undefined());
        }
        return;
    }
    // An array element that is not itself an array binds nothing, so the loop
    // goes on with the names as they were.
    if (!item.isArray()) return;
    const ValueList& parts = item.asArray();
    // Names past the item's length become undefined and extra elements are dropped: names (k, v)
    // over [1] bind k to 1 and v to undefined.
    for (std::size_t k = 0; k < names.size(); ++k) {
        scope.set(names[k], k < parts.size() ? parts[k] : Value::undefined());
    }
}

// The items that pass a loop's inline test, judged in a scope of their own
// that holds the loop variables (and no "loop" of this loop: the test decides
// what the loop counts).
ValueList itemsPassingTest(const Statement::For& statement, Value::Kind iterableKind, const ValueList& items,
                           const Scope& env) {
    const Scope testScope = Environment::make(env);
    ValueList kept;
    for (const Value& item : items) {
        // Each tested item counts a step, as each iteration of the loop body does.
        NestingGuard::countStep();
        bindLoopVariable(statement.loopVar, iterableKind, item, *testScope);
        if (testHolds(*statement.test, testScope)) kept.push_back(item);
    }
    return kept;
}

void executeFor(const Statement::For& statement, const Scope& env, std::string& out) {
    // The iterable is evaluated once into a value this call owns, so the array walked in place
    // cannot be released by the body.
    const Value iterable = evaluateExpression(statement.iterable, env);
    // An array is walked in place: the loop holds its own reference to it.
    const ValueList converted = iterable.isArray() ? ValueList() : loopItems(iterable);
    const ValueList& all = iterable.isArray() ? iterable.asArray() : converted;
    // An inline test filters before the loop runs: the loop object counts
    // only the items it keeps, and the else branch runs when it keeps none.
    const ValueList kept = statement.test ? itemsPassingTest(statement, iterable.kind(), all, env) : ValueList();
    const ValueList& items = statement.test ? kept : all;
    // The else branch renders in the outer scope: no loop variable and no loop object are bound
    // for it.
    if (items.empty()) {
        interpret(statement.elseBody, env, out);
        return;
    }
    const Scope loopScope = Environment::make(env);
    const auto total = static_cast<std::int64_t>(items.size());
    Value* single = nullptr;
    // A single name over anything but an object is written straight into its slot each item, with
    // no lookup by name.
    if (statement.loopVar.kind() == LoopVar::Kind::single && iterable.kind() != Value::Kind::object) {
        single = &loopScope->slot(statement.loopVar.name());
    }
    // The loop object lives in this loop's own scope, so a nested loop's loop shadows it and the
    // outer one returns after the inner loop ends.
    Value& loop = loopScope->slot("loop");
    for (std::int64_t i = 0; i < total; ++i) {
        NestingGuard::countStep();
        const Value& item = items[static_cast<std::size_t>(i)];
        if (single != nullptr) {
            *single = item;
        } else {
            bindLoopVariable(statement.loopVar, iterable.kind(), item, *loopScope);
        }
        // Rewritten in place when the slot still holds a loop object; a body that rebound loop to
        // something else gets a fresh one.
        advanceLoopObject(loop, i, total);
        try {
            interpret(statement.body, loopScope, out);
        } catch (const ControlFlow& control) {
            // A break ends the loop and a continue ends only this item; output the body appended
            // before either stays, and any other exception passes through.
            if (control.kind() == ControlFlow::Kind::break_) break;
        }
    }
}

void defineMacro(const Statement::Macro& statement, const Scope& env) {
    // Defaults are kept as expressions: callMacro evaluates them at each call, in the calling
    // scope.
    env->set(statement.name,
             Value(Macro{statement.name, statement.parameters, statement.defaults, statement.body}));
}

void appendArguments(const std::vector<Expression>& arguments, const Scope& env,
                     ValueList& values) {
    for (const Expression& argument : arguments) {
        const auto* unary = argument.getIf<Expression::Unary>();
        // A "*" argument must be an array and its elements are appended in order: f(1, *[2, 3])
        // receives 1, 2, 3.
        if (unary != nullptr && unary->op == UnaryOp::splat) {
            Value spread = evaluateExpression(unary->operand, env);
            if (!spread.isArray()) throw JinjaError::runtime("Cannot unpack non-array value");
            const ValueList& elements = spread.asArray();
            values.insert(values.end(), elements.begin(), elements.end());
        } else {
            values.push_back(evaluateExpression(argument, env));
        }
    }
}

ValueMap evaluateKeywords(const KeywordArguments& keywords, const Scope& env) {
    ValueMap values;
    // Keyword values are evaluated in the order they were written.
    forEachEntry(keywords, [&](const std::string& name, const Expression& expression) {
        setValue(values, name, evaluateExpression(expression, env));
    });
    return values;
}

// ns.name = value where ns is an object bound in a scope of the chain: the
// entry is written into the bound object itself, which is copied first when
// anything else shares it, so the result is the one the general path gives
// (a changed copy bound in place of the object) without copying the object
// every time.
bool assignInPlace(const Expression::Member& member, const Value& value, const Scope& env) {
    const auto* name = member.object.getIf<Expression::Identifier>();
    const auto* property = member.property.getIf<Expression::Identifier>();
    // Only name.identifier targets take this path; computed keys and other objects fall back to
    // the general path.
    if (name == nullptr || member.computed || property == nullptr) return false;
    NestingGuard guard;  // evaluating the object would take one
    Value* bound = env->findInChain(name->name);
    // A name bound in no scope of the chain falls back to the general path.
    if (bound == nullptr) return false;
    // A non-object is left as it was, as the general path also drops an assignment into a
    // non-object.
    if (!bound->isObject()) return true;
    // A value too deep to keep leaves the object as it was.
    ValueMap& entries = bound->mutableObject();
    if (Value* entry = findValue(entries, property->name)) {
        // The old value is kept so a failed depth check can put it back.
        Value previous = std::move(*entry);
        *entry = value;
        try {
            checkedDepth(*bound);
        } catch (...) {
            *entry = std::move(previous);
            throw;
        }
    } else {
        setValue(entries, property->name, value);
        try {
            checkedDepth(*bound);
        } catch (...) {
            // A new key was appended at the end by setValue, so removing the last entry undoes it.
            entries.removeLast();
            throw;
        }
    }
    return true;
}

}  // namespace

void spreadArguments(const std::vector<Expression>& arguments, const Scope& env,
                     ValueList& values) {
    appendArguments(arguments, env, values);
}

ValueMap keywordValues(const KeywordArguments& keywords, const Scope& env) {
    return evaluateKeywords(keywords, env);
}

std::string interpret(const NodeList& nodes, const Environment& environment) {
    // The root scope has no parent; every name a template sets lands in this render's scopes, not
    // in the environment.
    const Scope root = Environment::make(nullptr, environment.variables());
    std::string out;
    out.reserve(1024);
    // Started before any node runs, so the budget covers the whole walk of this render.
    startRenderBudget();
    interpret(nodes, root, out);
    return out;
}

void interpret(const NodeList& nodes, const Scope& env, std::string& out) {
    for (const Node& node : nodes) interpretNode(node, env, out);
}

void interpretNode(const Node& node, const Scope& env, std::string& out) {
    switch (node.kind()) {
        case Node::Kind::text:
            appendChecked(out, node.text());
            break;
        case Node::Kind::expression: {
            const std::size_t before = out.size();
            appendExpression(node.expression(), env, out);
            // Text that takes out past the limit is removed first, then checkBuiltSize is called
            // with a size past the limit so it raises the usual size error with out restored.
            if (out.size() > limits::maxBuiltSize) {
                out.resize(before);
                checkBuiltSize(out.size() + limits::maxBuiltSize + 1);
            }
            break;
        }
        case Node::Kind::statement:
            executeStatement(node.statement(), env, out);
            break;
        case Node::Kind::comment:
            break;
    }
}

void executeStatement(const Statement& statement, const Scope& env, std::string& out) {
    // Each statement takes a nesting guard, so deeply nested blocks count against the same depth
    // as nested expressions.
    NestingGuard guard;
    switch (statement.kind()) {
        case Statement::Kind::program:
            interpret(statement.as<Statement::Program>().body, env, out);
            break;
        case Statement::Kind::set:
            executeSet(statement.as<Statement::Set>(), env);
            break;
        case Statement::Kind::if_:
            executeIf(statement.as<Statement::If>(), env, out);
            break;
        case Statement::Kind::for_:
            executeFor(statement.as<Statement::For>(), env, out);
            break;
        case Statement::Kind::macro:
            defineMacro(statement.as<Statement::Macro>(), env);
            break;
        case Statement::Kind::call:
            executeCallBlock(statement.as<Statement::Call>(), env, out);
            break;
        case Statement::Kind::filter:
            executeFilterBlock(statement.as<Statement::Filter>(), env, out);
            break;
        case Statement::Kind::generation:
            interpret(statement.as<Statement::Generation>().body, env, out);
            break;
        case Statement::Kind::break_:
            // Caught by the nearest enclosing for loop; with no loop around it, it leaves the
            // render.
            throw ControlFlow(ControlFlow::Kind::break_);
        case Statement::Kind::continue_:
            throw ControlFlow(ControlFlow::Kind::continue_);
    }
}

void assign(const Expression& target, const Value& value, const Scope& env) {
    switch (target.kind()) {
        case Expression::Kind::identifier:
            // A plain name is set in the current scope, so a set inside a loop body does not reach
            // the scope outside the loop.
            env->set(target.as<Expression::Identifier>().name, value);
            return;
        case Expression::Kind::tuple: {
            const auto& targets = target.as<Expression::Tuple>().items;
            if (!value.isArray()) {
                throw JinjaError::runtime("Cannot unpack non-array value for tuple assignment.");
            }
            const ValueList& values = value.asArray();
            // Counts must match exactly: (a, b) = [1, 2, 3] throws with 2 variables and 3 values;
            // nested tuple targets are unpacked recursively.
            if (targets.size() != values.size()) {
                throw JinjaError::runtime("Tuple assignment mismatch: " + std::to_string(targets.size()) +
                                          " variables and " + std::to_string(values.size()) +
                                          " values.");
            }
            for (std::size_t i = 0; i < targets.size(); ++i) assign(targets[i], values[i], env);
            return;
        }
        case Expression::Kind::member: {
            const auto& member = target.as<Expression::Member>();
            if (assignInPlace(member, value, env)) return;
            // The general path works on a copy of the object; a computed key must evaluate to a
            // string.
            Value object = evaluateExpression(member.object, env);
            std::string key;
            if (member.computed) {
                const Value property = evaluateExpression(member.property, env);
                if (!property.isString()) {
                    throw JinjaError::runtime("Computed property key must be a string");
                }
                key = property.asString();
            } else {
                const auto* id = member.property.getIf<Expression::Identifier>();
                if (id == nullptr) throw JinjaError::runtime("Property assignment requires identifier");
                key = id->name;
            }
            // A non-object, or an object not named by a plain identifier, drops the assignment
            // after its key has been evaluated.
            if (!object.isObject()) return;
            const auto* name = member.object.getIf<Expression::Identifier>();
            if (name == nullptr) return;
            setValue(object.mutableObject(), std::move(key), value);
            // The changed copy is depth-checked and then rebinds the name in the scope of the
            // chain that holds it.
            env->setInChain(name->name, checkedDepth(object));
            return;
        }
        default:
            // The message carries the target as JSON.
            throw JinjaError::runtime("Invalid target for assignment: " +
                                      nlohmann::json(target).dump());
    }
}

}  // namespace jinja::Interpreter
