/*
 * Implements the built-in tests and the two tables used to look them up. Tests that take only the
 * tested value are plain predicates wrapped by the unary template, which binds one parameter named
 * value. The comparisons go through binary, with parameters a and b, while divisibleby and in bind
 * their own two. One array of unary entries feeds both the full name table and the predicate-only
 * table, so a unary test and its bare predicate always agree. Both tables are function-local
 * statics, built on their first call.
 */
#include "template/runtime/Tests.h"

#include <cmath>

#include "template/front/CanonicalText.h"
#include "template/front/CaseMapping.h"
#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"

namespace jinja::Tests {

namespace {

const Parameters valueParameter{{"value", std::nullopt}};
const Parameters pairParameters{{"a", std::nullopt}, {"b", std::nullopt}};

// A test of the tested value alone.
template <bool (*Predicate)(const Value&)>
bool unary(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    const auto bound = resolveCallArguments(args, kwargs, valueParameter);
    return Predicate(bound[0]);
}

// A comparison of the tested value with the argument.
template <bool (*Predicate)(const Value&, const Value&)>
bool binary(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    const auto bound = resolveCallArguments(args, kwargs, pairParameters);
    return Predicate(bound[0], bound[1]);
}

// The three-way comparison, or none when the two do not compare.
std::optional<int> tryCompare(const Value& a, const Value& b) {
    // Pairs whose comparison raises JinjaError give none, so the ordering tests answer false for
    // values that do not compare, instead of raising.
    try {
        return a.compare(b);
    } catch (const JinjaError&) {
        return std::nullopt;
    }
}

bool isEven(const Value& v) {
    // The low bit decides for negatives too, since C++ ints are two's complement: -4 is even and
    // -3 is not.
    if (v.isInt()) return (v.asInt() & 1) == 0;
    // A double counts when it is finite and leaves no remainder by 2: 4.0 is even, while 4.5 and
    // infinity are not. Any other type is not even.
    if (!v.isDouble() || !std::isfinite(v.asDouble())) return false;
    return std::fmod(v.asDouble(), 2.0) == 0.0;
}

bool isOdd(const Value& v) {
    if (v.isInt()) return (v.asInt() & 1) == 1;
    if (!v.isDouble() || !std::isfinite(v.asDouble())) return false;
    const double x = v.asDouble();
    // The trunc check excludes fractions. fmod keeps the sign of x, so -3.0 leaves -1.0 and still
    // counts as odd.
    return x == std::trunc(x) && std::fmod(x, 2.0) != 0.0;
}

bool divisibleBy(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    static const Parameters parameters{{"value", std::nullopt}, {"divisor", std::nullopt}};
    const auto bound = resolveCallArguments(args, kwargs, parameters);
    const Value& value = bound[0];
    const Value& divisor = bound[1];
    if (value.isInt() && divisor.isInt()) {
        if (divisor.asInt() == 0) return false;
        // The minimum int by -1 overflows the division; every int divides by -1.
        if (divisor.asInt() == -1) return true;
        return value.asInt() % divisor.asInt() == 0;
    }
    if (!value.isNumber() || !divisor.isNumber()) return false;
    // With any double involved, both sides go through asNumber and fmod: 7.5 is divisible by 2.5,
    // and a zero divisor gives false rather than raising.
    if (divisor.asNumber() == 0.0) return false;
    return std::fmod(value.asNumber(), divisor.asNumber()) == 0.0;
}

bool caseMatches(const Value& v, std::string (*map)(std::string_view)) {
    // A string matches when it is canonically equivalent to its own case mapping, so text with no
    // cased letters, such as "42", passes both lower and upper. Non-strings fail.
    return v.isString() && canonicallyEquivalent(v.asString(), map(v.asString()));
}

bool isIn(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    static const Parameters parameters{{"value", std::nullopt}, {"container", std::nullopt}};
    const auto bound = resolveCallArguments(args, kwargs, parameters);
    const Value& value = bound[0];
    const Value& container = bound[1];
    if (container.isString()) {
        // Substring search, so the empty string is in every string.
        return value.isString() && container.asString().find(value.asString()) != std::string::npos;
    }
    // Objects are searched by key, and only a string value is looked up.
    if (container.isObject()) return value.isString() && container.asObject().contains(value.asString());
    if (container.isArray()) {
        for (const Value& element : container.asArray()) {
            // Elements go through compare directly rather than through tryCompare, so an element
            // that does not compare with the value raises out of this test.
            if (element.compare(value) == 0) return true;
        }
    }
    return false;
}

// Never raises: null, undefined and booleans are the same only as themselves;
// numbers and strings by their comparison; other pairs are not the same.
bool sameAs(const Value& a, const Value& b) {
    const auto strict = [](const Value& v) { return v.isNull() || v.isUndefined() || v.isBoolean(); };
    if (strict(a) || strict(b)) return a == b;
    const auto order = tryCompare(a, b);
    return order && *order == 0;
}

bool nameIn(const Value& v, bool filters) {
    if (!v.isString()) return false;
    // Names are checked against the filter registry or against this file's own table, which find
    // builds on its first use.
    return filters ? Filters::find(v.asString()) != nullptr : find(v.asString()) != nullptr;
}

// Equality uses isEquivalent rather than compare, so it needs no guard against values that do not
// compare.
bool equal(const Value& a, const Value& b) { return a.isEquivalent(b); }
bool notEqual(const Value& a, const Value& b) { return !a.isEquivalent(b); }
bool greater(const Value& a, const Value& b) {
    const auto c = tryCompare(a, b);
    return c && *c > 0;
}
bool greaterOrEqual(const Value& a, const Value& b) {
    const auto c = tryCompare(a, b);
    return c && *c >= 0;
}
bool less(const Value& a, const Value& b) {
    const auto c = tryCompare(a, b);
    return c && *c < 0;
}
bool lessOrEqual(const Value& a, const Value& b) {
    const auto c = tryCompare(a, b);
    return c && *c <= 0;
}

bool isDefined(const Value& v) { return !v.isUndefined(); }
bool isUndefined(const Value& v) { return v.isUndefined(); }
bool isNone(const Value& v) { return v.isNull(); }
bool isString(const Value& v) { return v.isString(); }
bool isNumber(const Value& v) { return v.isNumber(); }
bool isBoolean(const Value& v) { return v.isBoolean(); }
bool isIterable(const Value& v) { return v.isIterable(); }
bool isMapping(const Value& v) { return v.isObject(); }
bool isCallable(const Value& v) { return v.isFunction() || v.isMacro(); }
bool isInteger(const Value& v) { return v.isInt(); }
// Only boolean values count: 1 and non-empty strings are neither true nor false.
bool isTrue(const Value& v) { return v.isBoolean() && v.asBoolean(); }
bool isFalse(const Value& v) { return v.isBoolean() && !v.asBoolean(); }
bool isLower(const Value& v) { return caseMatches(v, toLowerCase); }
bool isUpper(const Value& v) { return caseMatches(v, toUpperCase); }
bool isFloat(const Value& v) { return v.isDouble(); }
// Strings and arrays only; objects are mappings here, not sequences.
bool isSequence(const Value& v) { return v.isString() || v.isArray(); }
// Always false: no value is marked as escaped.
bool isEscaped(const Value&) { return false; }
bool isFilter(const Value& v) { return nameIn(v, true); }
bool isTest(const Value& v) { return nameIn(v, false); }


// Ties a test name to both forms of one predicate: the argument-binding test for the general table
// and the bare predicate for findUnary.
struct UnaryEntry {
    std::string_view name;
    TestFunction test;
    UnaryTest predicate;
};

template <bool (*Predicate)(const Value&)>
constexpr UnaryEntry unaryEntry(std::string_view name) {
    // Both pointers come from the one template argument, so the two forms cannot drift apart.
    return {name, unary<Predicate>, Predicate};
}

// The 21 unary tests; builtIn and findUnary both read this same array.
const UnaryEntry unaryTests[] = {
    unaryEntry<isDefined>("defined"),   unaryEntry<isUndefined>("undefined"),
    unaryEntry<isNone>("none"),         unaryEntry<isString>("string"),
    unaryEntry<isNumber>("number"),     unaryEntry<isBoolean>("boolean"),
    unaryEntry<isIterable>("iterable"), unaryEntry<isEven>("even"),
    unaryEntry<isOdd>("odd"),           unaryEntry<isMapping>("mapping"),
    unaryEntry<isCallable>("callable"), unaryEntry<isInteger>("integer"),
    unaryEntry<isTrue>("true"),         unaryEntry<isFalse>("false"),
    unaryEntry<isLower>("lower"),       unaryEntry<isUpper>("upper"),
    unaryEntry<isFloat>("float"),       unaryEntry<isSequence>("sequence"),
    unaryEntry<isEscaped>("escaped"),   unaryEntry<isFilter>("filter"),
    unaryEntry<isTest>("test"),
};

}  // namespace

const std::unordered_map<std::string_view, TestFunction>& builtIn() {
    // Each comparison test is instantiated once here, so all of its aliases share one function
    // pointer.
    const TestFunction eq = binary<equal>;
    const TestFunction ne = binary<notEqual>;
    const TestFunction gt = binary<greater>;
    const TestFunction ge = binary<greaterOrEqual>;
    const TestFunction lt = binary<less>;
    const TestFunction le = binary<lessOrEqual>;
    // Built on the first call only. The 18 entries listed plus the 21 unary ones give 39 names,
    // and no unary name repeats a listed one, so each emplace below inserts.
    static const std::unordered_map<std::string_view, TestFunction> table = [&] {
        std::unordered_map<std::string_view, TestFunction> tests{
        {"divisibleby", divisibleBy},
        {"sameas", binary<sameAs>},
        {"in", isIn},
        {"eq", eq}, {"==", eq}, {"equalto", eq},
        {"ne", ne}, {"!=", ne},
        {"gt", gt}, {">", gt}, {"greaterthan", gt},
        {"ge", ge}, {">=", ge},
        {"lt", lt}, {"<", lt}, {"lessthan", lt},
        {"le", le}, {"<=", le},
        };
        for (const UnaryEntry& entry : unaryTests) tests.emplace(entry.name, entry.test);
        return tests;
    }();
    return table;
}

UnaryTest findUnary(std::string_view name) {
    // Holds only the unary entries, so the comparisons, in, sameas and divisibleby all give null.
    static const std::unordered_map<std::string_view, UnaryTest> table = [] {
        std::unordered_map<std::string_view, UnaryTest> predicates;
        for (const UnaryEntry& entry : unaryTests) predicates.emplace(entry.name, entry.predicate);
        return predicates;
    }();
    const auto it = table.find(name);
    return it != table.end() ? it->second : nullptr;
}

TestFunction find(std::string_view name) {
    const auto& table = builtIn();
    const auto it = table.find(name);
    // Null for an unknown name; the lookup is exact and case-sensitive.
    return it != table.end() ? it->second : nullptr;
}

}  // namespace jinja::Tests
