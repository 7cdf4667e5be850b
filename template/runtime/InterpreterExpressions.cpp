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

// Whether evaluating the expression can run no template code (macros,
// callers, filters bound in scope) and so cannot rebind a variable: values
// read in place stay valid across it.
bool isPlain(const Expression& expression) {
    switch (expression.kind()) {
        case Expression::Kind::string:
        case Expression::Kind::number:
        case Expression::Kind::integer:
        case Expression::Kind::boolean:
        case Expression::Kind::null:
        case Expression::Kind::identifier:
            return true;
        case Expression::Kind::member: {
            const auto& member = expression.as<Expression::Member>();
            return isPlain(member.object) && (!member.computed || isPlain(member.property));
        }
        default:
            return false;
    }
}

// Element i of a sequence of n, negative indexes counting from the end.
std::optional<std::size_t> sequenceIndex(std::int64_t index, std::size_t n) {
    const auto count = static_cast<std::int64_t>(n);
    if (index < 0) index += count;
    if (index < 0 || index >= count) return std::nullopt;
    return static_cast<std::size_t>(index);
}

const Value* undefinedIn(Value& scratch) {
    scratch = Value::undefined();
    return &scratch;
}

// object[key] as evaluateComputedMember gives it, pointing into the object
// where the result is an element or entry of it.
const Value* computedMemberIn(const Value& object, const Value& key, Value& scratch) {
    if (object.isArray() && key.isInt()) {
        const ValueList& items = object.asArray();
        const auto i = sequenceIndex(key.asInt(), items.size());
        return i ? &items[*i] : undefinedIn(scratch);
    }
    if (object.isObject() && key.isString()) {
        const Value* value = findValue(object.asObject(), key.asString());
        return value != nullptr ? value : undefinedIn(scratch);
    }
    scratch = evaluateComputedMember(object, key);
    return &scratch;
}

// object.name, pointing into the object where the result is an entry of it.
const Value* propertyIn(const Value& object, std::string_view name, Value& scratch) {
    if (object.isObject() && !PropertyMembers::isObjectMethod(name)) {
        const Value* value = findValue(object.asObject(), name);
        return value != nullptr ? value : undefinedIn(scratch);
    }
    if (object.isObject()) {
        scratch = PropertyMembers::evaluateObjectProperty(object, name);
    } else if (object.isString()) {
        scratch = PropertyMembers::evaluateStringProperty(object, name);
    } else {
        scratch = Value::undefined();
    }
    return &scratch;
}

// A member of a variable is read in place; only other objects are evaluated.
// The caller holds the expression's nesting guard.
const Value& memberInPlace(const Expression::Member& member, const Scope& env, Value& scratch) {
    Value evaluated;
    const Value* bound = nullptr;
    if (const auto* id = member.object.getIf<Expression::Identifier>()) bound = env->find(id->name);
    if (bound == nullptr) {
        const Value& object = evaluateInPlace(member.object, env, evaluated);
        bound = &object;
        // Held inside another value, which template code run by the key
        // could release: keep a reference of our own.
        if (&object != &evaluated && member.computed && !isPlain(member.property)) {
            evaluated = object;
            bound = &evaluated;
        }
    }
    const Value& object = *bound;
    const Value* result = nullptr;
    if (member.computed) {
        if (const auto* literal = member.property.getIf<Expression::String>();
            literal != nullptr && object.isObject()) {
            NestingGuard guard;  // the key's, as evaluating it would take
            const Value* value = findValue(object.asObject(), literal->value);
            result = value != nullptr ? value : undefinedIn(scratch);
        } else {
            Value keyScratch;
            result = computedMemberIn(object, evaluateInPlace(member.property, env, keyScratch), scratch);
        }
    } else {
        const auto* id = member.property.getIf<Expression::Identifier>();
        if (id == nullptr) throw JinjaError::runtime("Property access requires identifier");
        result = propertyIn(object, id->name, scratch);
    }
    // A result inside a value of our own would not outlive this call.
    if (result != &scratch && bound == &evaluated) {
        scratch = *result;
        return scratch;
    }
    return *result;
}

// An owned copy of a value read in place (moved when it is the scratch).
Value owned(const Value& value, Value& scratch) {
    if (&value == &scratch) return std::move(scratch);
    return value;
}

// The text of a value as a right operand of + or ~. Arrays and objects are
// printed on their own first: their printing checks the size of the text it
// builds, which must not include what out held before.
void appendOperand(std::string& out, const Value& value) {
    if (value.isArray() || value.isObject()) {
        out += value.description();
    } else {
        value.appendDescription(out);
    }
}

bool isSum(const Expression& expression) {
    const auto* binary = expression.getIf<Expression::Binary>();
    return binary != nullptr && (binary->op == BinaryOp::add || binary->op == BinaryOp::concat);
}

// A chain of + and ~ evaluated left to right as Value::add and
// Value::concatenate would, but building the text of a string result in one
// buffer: once the left side is a string, every later operand only appends
// its text. Returns true with the text appended to out (the sum's text
// starting at offset start), or false with the non-string result in result
// and nothing appended. The caller holds the sum's nesting guard.
bool appendSum(const Expression::Binary& sum, const Scope& env, std::string& out, std::size_t start,
               Value& result) {
    bool text = false;
    if (isSum(sum.left)) {
        NestingGuard guard;
        text = appendSum(sum.left.as<Expression::Binary>(), env, out, start, result);
    } else if (const auto* literal = sum.left.getIf<Expression::String>()) {
        NestingGuard guard;
        out += literal->value;
        text = true;
    } else {
        Value scratch;
        const Value& left = evaluateInPlace(sum.left, env, scratch);
        if (left.isString()) {
            out += left.asString();
            text = true;
        } else {
            result = owned(left, scratch);
        }
    }
    if (text) {
        if (const auto* literal = sum.right.getIf<Expression::String>()) {
            NestingGuard guard;
            out += literal->value;
        } else {
            Value scratch;
            appendOperand(out, evaluateInPlace(sum.right, env, scratch));
        }
        limits::checkResultSize(out.size() - start);
        return true;
    }
    Value scratch;
    const Value& right = evaluateInPlace(sum.right, env, scratch);
    Value value = sum.op == BinaryOp::add ? result.add(right) : result.concatenate(right);
    if (value.isString()) {
        out += value.asString();
        return true;
    }
    result = std::move(value);
    return false;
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
    if (test.arguments.empty()) {
        // A built-in test of the value alone reads it in place; a function
        // bound under the test's name still takes precedence.
        Value scratch;
        const Value& operand = evaluateInPlace(test.operand, env, scratch);
        const Value* bound = env->find(test.name);
        if (bound == nullptr || !bound->isFunction()) {
            if (const Tests::UnaryTest predicate = Tests::findUnary(test.name)) {
                return Value(test.negated != predicate(operand));
            }
        }
        const bool result = evaluateTest(test.name, ValueList{owned(operand, scratch)}, env);
        return Value(test.negated ? !result : result);
    }
    ValueList values;
    values.reserve(test.arguments.size() + 1);
    values.push_back(evaluateExpression(test.operand, env));
    appendPlainArguments(test.arguments, env, values);
    const bool result = evaluateTest(test.name, values, env);
    return Value(test.negated ? !result : result);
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
            Value scratch;
            return evaluateUnaryValue(unary.op, evaluateInPlace(unary.operand, env, scratch));
        }
        case Expression::Kind::binary: {
            const auto& binary = expression.as<Expression::Binary>();
            if (binary.op == BinaryOp::add || binary.op == BinaryOp::concat) {
                std::string text;
                Value result;
                if (appendSum(binary, env, text, 0, result)) return Value(std::move(text));
                return result;
            }
            Value leftScratch;
            const Value* left = &evaluateInPlace(binary.left, env, leftScratch);
            if (binary.op == BinaryOp::and_) {
                return left->isTruthy() ? evaluateExpression(binary.right, env) : owned(*left, leftScratch);
            }
            if (binary.op == BinaryOp::or_) {
                return left->isTruthy() ? owned(*left, leftScratch) : evaluateExpression(binary.right, env);
            }
            // The right operand may run template code that releases what the
            // left one was read from.
            if (left != &leftScratch && !isPlain(binary.right)) {
                leftScratch = *left;
                left = &leftScratch;
            }
            Value rightScratch;
            return evaluateBinaryValues(binary.op, *left, evaluateInPlace(binary.right, env, rightScratch));
        }
        case Expression::Kind::ternary: {
            const auto& ternary = expression.as<Expression::Ternary>();
            Value scratch;
            if (evaluateInPlace(ternary.test, env, scratch).isTruthy()) {
                return evaluateExpression(ternary.value, env);
            }
            return ternary.alternate ? evaluateExpression(*ternary.alternate, env) : Value::null();
        }
        case Expression::Kind::call:
            return evaluateCall(expression.as<Expression::Call>(), env);
        case Expression::Kind::member: {
            Value scratch;
            return owned(memberInPlace(expression.as<Expression::Member>(), env, scratch), scratch);
        }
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

const Value& evaluateInPlace(const Expression& expression, const Scope& env, Value& scratch) {
    switch (expression.kind()) {
        case Expression::Kind::identifier: {
            NestingGuard guard;
            const Value* value = env->find(expression.as<Expression::Identifier>().name);
            return value != nullptr ? *value : *undefinedIn(scratch);
        }
        case Expression::Kind::member: {
            NestingGuard guard;
            return memberInPlace(expression.as<Expression::Member>(), env, scratch);
        }
        default:
            scratch = evaluateExpression(expression, env);
            return scratch;
    }
}

void appendExpression(const Expression& expression, const Scope& env, std::string& out) {
    const std::size_t before = out.size();
    try {
        if (const auto* literal = expression.getIf<Expression::String>()) {
            NestingGuard guard;
            out += literal->value;
        } else if (isSum(expression)) {
            NestingGuard guard;
            Value result;
            if (!appendSum(expression.as<Expression::Binary>(), env, out, before, result)) {
                result.appendDescription(out);
            }
        } else {
            Value scratch;
            evaluateInPlace(expression, env, scratch).appendDescription(out);
        }
    } catch (...) {
        // A break or continue thrown from a macro the expression calls ends
        // up in an enclosing loop, which goes on with the output as it was.
        out.resize(before);
        throw;
    }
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

namespace {

constexpr std::string_view loopKeys[] = {"index",  "index0",   "first",     "last",
                                         "length", "revindex", "revindex0", "cycle"};

Value loopCycle(std::int64_t index) {
    return Value::function([index](const ValueList& args, const ValueMap&, const Scope&) {
        if (args.empty()) return Value(std::string());
        return args[static_cast<std::size_t>(index) % args.size()];
    });
}

// Whether the value is an object with exactly the loop object's keys, in
// their order: writing the fields of item i into it then gives the same
// object as makeLoopObject(i, n).
bool hasLoopKeys(const Value& value) {
    if (!value.isObject()) return false;
    const ValueMap& entries = value.asObject();
    if (entries.size() != std::size(loopKeys)) return false;
    for (std::size_t k = 0; k < std::size(loopKeys); ++k) {
        if (entries.entryAt(k).key != loopKeys[k]) return false;
    }
    return true;
}

// The loop object's keys with null values; copying it costs less than
// inserting the keys one by one.
const ValueMap& loopPrototype() {
    static const ValueMap prototype = [] {
        ValueMap entries;
        for (const std::string_view key : loopKeys) setValue(entries, std::string(key), Value());
        return entries;
    }();
    return prototype;
}

void writeLoopFields(ValueMap& entries, std::int64_t index, std::int64_t totalCount) {
    entries.entryAt(0).value = Value(index + 1);
    entries.entryAt(1).value = Value(index);
    entries.entryAt(2).value = Value(index == 0);
    entries.entryAt(3).value = Value(index == totalCount - 1);
    entries.entryAt(4).value = Value(totalCount);
    entries.entryAt(5).value = Value(totalCount - index);
    entries.entryAt(6).value = Value(totalCount - index - 1);
    entries.entryAt(7).value = loopCycle(index);
}

}  // namespace

Value makeLoopObject(std::int64_t index, std::int64_t totalCount) {
    ValueMap entries = loopPrototype();
    writeLoopFields(entries, index, totalCount);
    return Value(std::move(entries));
}

void advanceLoopObject(Value& loop, std::int64_t index, std::int64_t totalCount) {
    if (!hasLoopKeys(loop)) {
        loop = makeLoopObject(index, totalCount);
        return;
    }
    // Copied first when anything else holds the object (a template that kept
    // the loop of an earlier item keeps it unchanged).
    writeLoopFields(loop.mutableObject(), index, totalCount);
}

}  // namespace jinja::Interpreter
