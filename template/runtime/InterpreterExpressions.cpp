// Expressions: literals, names, operators with short-circuit logic, calls,
// member access, indexing, slicing, filters and tests.

#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/ControlFlow.h"
#include "template/runtime/Filters.h"
#include "template/runtime/Interpreter.h"
#include "template/runtime/PropertyMembers.h"
#include "template/runtime/RenderLimits.h"
#include "template/runtime/Tests.h"

namespace jinja::Interpreter {

namespace {

[[noreturn]] void splatOutsideCall() {
    throw JinjaError::runtime("Unpacking operator can only be used in function calls");
}

// Arguments of filters and tests: no spreading.
void appendPlainArguments(const std::vector<Expression>& arguments, const Scope& env,
                          ValueList& values) {
    for (const Expression& argument : arguments) values.push_back(evaluateExpression(argument, env));
}

Value evaluateList(const std::vector<Expression>& items, const Scope& env) {
    ValueList values;
    values.reserve(items.size());
    for (const Expression& item : items) values.push_back(checkedDepth(evaluateExpression(item, env)));
    return Value(std::move(values));
}

Value evaluateObject(const ExpressionMap& entries, const Scope& env) {
    ValueMap values;
    forEachEntry(entries, [&](const std::string& key, const Expression& expression) {
        setValue(values, key, checkedDepth(evaluateExpression(expression, env)));
    });
    return Value(std::move(values));
}

Value evaluateCall(const Expression::Call& call, const Scope& env) {
    const Value callee = evaluateExpression(call.callee, env);
    ValueList args;
    args.reserve(call.arguments.size());
    spreadArguments(call.arguments, env, args);
    const ValueMap kwargs = keywordValues(call.keywordArguments, env);
    if (callee.isFunction()) return callee.asFunction()(args, kwargs, env);
    if (callee.isMacro()) return callMacro(callee.asMacro(), args, kwargs, env);
    throw JinjaError::runtime("Cannot call non-function value");
}

// A member of a variable is read in place; only other objects are evaluated.
Value evaluateMember(const Expression::Member& member, const Scope& env) {
    Value evaluated;
    const Value* bound = nullptr;
    if (const auto* id = member.object.getIf<Expression::Identifier>()) bound = env->find(id->name);
    if (bound == nullptr) {
        evaluated = evaluateExpression(member.object, env);
        bound = &evaluated;
    }
    const Value& object = *bound;
    if (member.computed) return evaluateComputedMember(object, evaluateExpression(member.property, env));
    const auto* id = member.property.getIf<Expression::Identifier>();
    if (id == nullptr) throw JinjaError::runtime("Property access requires identifier");
    if (object.isObject()) return PropertyMembers::evaluateObjectProperty(object, id->name);
    if (object.isString()) return PropertyMembers::evaluateStringProperty(object, id->name);
    return Value::undefined();
}

Value evaluateFilter(const Expression::Filter& filter, const Scope& env) {
    ValueList args;
    args.reserve(filter.arguments.size() + 1);
    args.push_back(evaluateExpression(filter.operand, env));
    appendPlainArguments(filter.arguments, env, args);
    const ValueMap kwargs = keywordValues(filter.keywordArguments, env);
    return applyFilter(filter.name, args, kwargs, env);
}

Value evaluateTestExpression(const Expression::Test& test, const Scope& env) {
    ValueList values;
    values.reserve(test.arguments.size() + 1);
    values.push_back(evaluateExpression(test.operand, env));
    appendPlainArguments(test.arguments, env, values);
    const bool result = evaluateTest(test.name, values, env);
    return Value(test.negated ? !result : result);
}

// Element i of a sequence of n, negative indexes counting from the end.
std::optional<std::size_t> sequenceIndex(std::int64_t index, std::size_t n) {
    const auto count = static_cast<std::int64_t>(n);
    if (index < 0) index += count;
    if (index < 0 || index >= count) return std::nullopt;
    return static_cast<std::size_t>(index);
}

// An int start or stop with negative values counted from the end; none for
// anything else.
std::optional<__int128> sliceBound(const std::optional<Value>& bound, std::size_t n) {
    if (!bound || !bound->isInt()) return std::nullopt;
    __int128 value = bound->asInt();
    if (value < 0) value += static_cast<__int128>(n);
    return value;
}

}  // namespace

Value evaluateExpression(const Expression& expression, const Scope& env) {
    NestingGuard guard;
    switch (expression.kind()) {
        case Expression::Kind::string:
            return Value(expression.as<Expression::String>().value);
        case Expression::Kind::number:
            return Value(expression.as<Expression::Number>().value);
        case Expression::Kind::integer:
            return Value(expression.as<Expression::Integer>().value);
        case Expression::Kind::boolean:
            return Value(expression.as<Expression::Boolean>().value);
        case Expression::Kind::null:
            return Value::null();
        case Expression::Kind::array:
            return evaluateList(expression.as<Expression::Array>().items, env);
        case Expression::Kind::tuple:
            return evaluateList(expression.as<Expression::Tuple>().items, env);
        case Expression::Kind::object:
            return evaluateObject(expression.as<Expression::Object>().entries, env);
        case Expression::Kind::identifier: {
            const Value* value = env->find(expression.as<Expression::Identifier>().name);
            return value != nullptr ? *value : Value::undefined();
        }
        case Expression::Kind::unary: {
            const auto& unary = expression.as<Expression::Unary>();
            return evaluateUnaryValue(unary.op, evaluateExpression(unary.operand, env));
        }
        case Expression::Kind::binary: {
            const auto& binary = expression.as<Expression::Binary>();
            Value left = evaluateExpression(binary.left, env);
            if (binary.op == BinaryOp::and_) {
                return left.isTruthy() ? evaluateExpression(binary.right, env) : left;
            }
            if (binary.op == BinaryOp::or_) {
                return left.isTruthy() ? left : evaluateExpression(binary.right, env);
            }
            return evaluateBinaryValues(binary.op, left, evaluateExpression(binary.right, env));
        }
        case Expression::Kind::ternary: {
            const auto& ternary = expression.as<Expression::Ternary>();
            if (evaluateExpression(ternary.test, env).isTruthy()) {
                return evaluateExpression(ternary.value, env);
            }
            return ternary.alternate ? evaluateExpression(*ternary.alternate, env) : Value::null();
        }
        case Expression::Kind::call:
            return evaluateCall(expression.as<Expression::Call>(), env);
        case Expression::Kind::member:
            return evaluateMember(expression.as<Expression::Member>(), env);
        case Expression::Kind::slice: {
            const auto& slice = expression.as<Expression::Slice>();
            return evaluateSlice(evaluateExpression(slice.object, env), slice.start, slice.stop,
                                 slice.step, env);
        }
        case Expression::Kind::filter:
            return evaluateFilter(expression.as<Expression::Filter>(), env);
        case Expression::Kind::test:
            return evaluateTestExpression(expression.as<Expression::Test>(), env);
    }
    return Value::undefined();
}

Value evaluateUnaryValue(UnaryOp op, const Value& operand) {
    switch (op) {
        case UnaryOp::not_:
            return Value(!operand.isTruthy());
        case UnaryOp::minus:
            return operand.negate();
        case UnaryOp::plus:
            if (!operand.isNumber()) {
                throw JinjaError::runtime("Cannot apply unary plus to non-numeric value");
            }
            return operand;
        case UnaryOp::splat:
            splatOutsideCall();
    }
    return Value::undefined();
}

Value evaluateBinaryValues(BinaryOp op, const Value& left, const Value& right) {
    switch (op) {
        case BinaryOp::add: return left.add(right);
        case BinaryOp::subtract: return left.subtract(right);
        case BinaryOp::multiply: return left.multiply(right);
        case BinaryOp::divide: return left.divide(right);
        case BinaryOp::floorDivide: return left.floorDivide(right);
        case BinaryOp::power: return left.power(right);
        case BinaryOp::modulo: return left.modulo(right);
        case BinaryOp::concat: return left.concatenate(right);
        case BinaryOp::equal: return Value(left.isEquivalent(right));
        case BinaryOp::notEqual: return Value(!left.isEquivalent(right));
        case BinaryOp::less: return Value(left.compare(right) < 0);
        case BinaryOp::lessEqual: return Value(left.compare(right) <= 0);
        case BinaryOp::greater: return Value(left.compare(right) > 0);
        case BinaryOp::greaterEqual: return Value(left.compare(right) >= 0);
        case BinaryOp::in: return Value(left.isContained(right));
        case BinaryOp::notIn: return Value(!left.isContained(right));
        case BinaryOp::and_: return left.isTruthy() ? right : left;
        case BinaryOp::or_: return left.isTruthy() ? left : right;
    }
    return Value::undefined();
}

Value evaluateComputedMember(const Value& object, const Value& key) {
    if (object.isString() && key.isInt()) {
        const std::string& text = object.asString();
        const auto starts = characterStarts(text);
        const auto i = sequenceIndex(key.asInt(), starts.size() - 1);
        if (!i) return Value::undefined();
        return Value(text.substr(starts[*i], starts[*i + 1] - starts[*i]));
    }
    if (object.isArray() && key.isInt()) {
        const ValueList& items = object.asArray();
        const auto i = sequenceIndex(key.asInt(), items.size());
        return i ? items[*i] : Value::undefined();
    }
    if (object.isObject() && key.isString()) {
        const Value* value = findValue(object.asObject(), key.asString());
        return value != nullptr ? *value : Value::undefined();
    }
    return Value::undefined();
}

Value evaluateSlice(const Value& value, const std::optional<Expression>& start,
                    const std::optional<Expression>& stop, const std::optional<Expression>& step,
                    const Scope& env) {
    std::optional<Value> startValue, stopValue, stepValue;
    if (start) startValue = evaluateExpression(*start, env);
    if (stop) stopValue = evaluateExpression(*stop, env);
    if (step) stepValue = evaluateExpression(*step, env);
    __int128 s = 1;
    if (stepValue && stepValue->isInt()) {
        s = stepValue->asInt();
        if (s == 0) throw JinjaError::runtime("Slice step cannot be zero");
    }
    if (!value.isString() && !value.isArray()) {
        throw JinjaError::runtime("Slice requires array or string");
    }
    std::vector<std::uint32_t> starts;
    std::size_t n = 0;
    if (value.isString()) {
        starts = characterStarts(value.asString());
        n = starts.size() - 1;
    } else {
        n = value.asArray().size();
    }
    const __int128 count = static_cast<__int128>(n);
    __int128 i = sliceBound(startValue, n).value_or(s < 0 ? count - 1 : 0);
    __int128 j = sliceBound(stopValue, n).value_or(s < 0 ? -1 : count);
    // Walk from the first index inside the sequence, keeping the step's phase,
    // and stop at the sequence's end: indexes outside are passed over anyway.
    std::vector<std::size_t> taken;
    if (s > 0) {
        if (i < 0) i += ((-i + s - 1) / s) * s;
        if (j > count) j = count;
        for (; i < j; i += s) taken.push_back(static_cast<std::size_t>(i));
    } else {
        const __int128 back = -s;
        if (i > count - 1) i -= ((i - (count - 1) + back - 1) / back) * back;
        if (j < -1) j = -1;
        for (; i > j; i += s) taken.push_back(static_cast<std::size_t>(i));
    }
    if (value.isString()) {
        const std::string& text = value.asString();
        std::string result;
        for (const std::size_t k : taken) result.append(text, starts[k], starts[k + 1] - starts[k]);
        return Value(std::move(result));
    }
    const ValueList& items = value.asArray();
    ValueList result;
    result.reserve(taken.size());
    for (const std::size_t k : taken) result.push_back(items[k]);
    return Value(std::move(result));
}

bool evaluateTest(std::string_view name, const ValueList& values, const Scope& env) {
    static const ValueMap noKeywords;
    const Value* bound = env->find(name);
    if (bound != nullptr && bound->isFunction()) {
        const Value result = bound->asFunction()(values, noKeywords, env);
        return result.isBoolean() ? result.asBoolean() : result.isTruthy();
    }
    const TestFunction test = Tests::find(name);
    if (test == nullptr) throw JinjaError::runtime("Unknown test: " + std::string(name));
    return test(values, noKeywords, env);
}

Value callMacro(const Macro& macro, const ValueList& arguments, const ValueMap& keywordArguments,
                const Scope& env) {
    NestingGuard guard;
    const Scope scope = Environment::make(env);
    if (const Value* caller = env->find("caller"); caller != nullptr && !caller->isUndefined()) {
        scope->set("caller", *caller);
    }
    forEachEntry(macro.defaults, [&](const std::string& name, const Expression& expression) {
        scope->set(name, evaluateExpression(expression, env));
    });
    for (std::size_t k = 0; k < macro.parameters.size(); ++k) {
        const std::string& name = macro.parameters[k];
        scope->set(name, k < arguments.size() ? arguments[k] : (*scope)[name]);
    }
    forEachEntry(keywordArguments,
                 [&](const std::string& name, const Value& value) { scope->set(name, value); });
    std::string text;
    interpret(macro.body, scope, text);
    return Value(std::move(text));
}

Value makeLoopObject(std::int64_t index, std::int64_t totalCount) {
    // The keys are fixed and distinct, so the object is built without
    // comparing them.
    const std::pair<std::string, Value> entries[] = {
        {"index", Value(index + 1)},
        {"index0", Value(index)},
        {"first", Value(index == 0)},
        {"last", Value(index == totalCount - 1)},
        {"length", Value(totalCount)},
        {"revindex", Value(totalCount - index)},
        {"revindex0", Value(totalCount - index - 1)},
        {"cycle", Value::function([index](const ValueList& args, const ValueMap&, const Scope&) {
             if (args.empty()) return Value(std::string());
             return args[static_cast<std::size_t>(index) % args.size()];
         })},
    };
    return Value(ValueMap::uncheckedUniqueKeysWithValues(entries));
}

}  // namespace jinja::Interpreter
