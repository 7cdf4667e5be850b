/*
 * Exercises the template Value type: its text form, truthiness, kind predicates, strict equality
 * and hashing, copy-on-write sharing, conversion from std::any and JSON, and the arithmetic,
 * comparison and containment operators with their exact error messages. The shared fixtures nan
 * and fn are values that equal nothing, and makeMacro parses a one-macro template to build Macro
 * values. Most tests put their cases in a table and loop over it, attaching the value's
 * description to any failure.
 */
#include "template/front/Value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <any>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "template/front/CodingError.h"
#include "template/front/JinjaError.h"
#include "template/front/Lexer.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/Parser.h"
#include "OrderedCollections/OrderedSet.h"
#include "tests/support/ExpectThrown.h"

namespace jinja {
namespace {

// A nan double held as a Value so that tables can mix it with other values. It is truthy and
// unequal even to itself.
const Value nan = std::nan("");
// A function value that ignores its arguments and returns an empty Value. Functions compare
// unequal even to themselves.
const Value fn = Value::function(
    [](const ValueList&, const ValueMap&, const std::shared_ptr<Environment>&) { return Value(); });

// Takes the first parsed node as a Macro statement, so the source must start with a macro block.
// The name, parameters, defaults and body are copied into a Macro.
Macro makeMacro(const std::string& source) {
    const NodeList nodes = Parser::parse(Lexer::tokenize(source));
    const auto& m = nodes[0].statement().as<Statement::Macro>();
    return Macro{m.name, m.parameters, m.defaults, m.body};
}

// description() is the text a value renders as. Strings nested in arrays get single quotes, but
// top-level strings and object keys and values do not. Null and undefined print empty, which
// leaves gaps such as '[1, , 2]'. Doubles use the Python-style forms of formatDouble.
TEST(ValueTest, TextForms) {
    const std::vector<std::pair<Value, std::string>> cases = {
        {true, "true"},
        {false, "false"},
        {1, "1"},
        {-42, "-42"},
        {1.0, "1.0"},
        {1e20, "1e+20"},
        {0.00001, "1e-05"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {"plain 'text'", "plain 'text'"},
        {Value::array({"a", 1, nullptr}), "['a', 1, ]"},
        {Value::array({1, nullptr, 2}), "[1, , 2]"},
        {Value::array({}), "[]"},
        {Value::object({}), "{}"},
        {Value::object({{"a", "x"}}), "{a: x}"},
        {Value::object({{"a", Value::array({"x"})}}), "{a: ['x']}"},
        {Value::array({Value::object({{"k", Value::array({"v", 2.5})}})}), "[{k: ['v', 2.5]}]"},
        {fn, "[Function]"},
        {makeMacro("{% macro greet(name) %}hi{% endmacro %}"), "[Macro greet]"},
        {Value::null(), ""},
        {Value::undefined(), ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value.description(), text);
}

// Only emptiness, zero of either kind (including -0.0), false, null and undefined are falsy. That
// makes the string '0', nan, functions, macros and an array holding just a null all truthy.
TEST(ValueTest, Truthiness) {
    for (const Value& v : {Value(""), Value::array({}), Value::object({}), Value(0), Value(0.0),
                           Value(-0.0), Value(false), Value::null(), Value::undefined()}) {
        EXPECT_FALSE(v.isTruthy()) << v.description();
    }
    for (const Value& v : {Value("0"), nan, fn, Value(makeMacro("{% macro m() %}{% endmacro %}")),
                           Value(-1), Value(true), Value::array({nullptr})}) {
        EXPECT_TRUE(v.isTruthy()) << v.description();
    }
}

// A string counts as iterable while an int does not. Ints and doubles stay distinct kinds, and
// undefined is not null.
TEST(ValueTest, CasePredicates) {
    EXPECT_TRUE(Value("s").isIterable());
    EXPECT_TRUE(Value::array({}).isIterable());
    EXPECT_TRUE(Value::object({}).isIterable());
    EXPECT_FALSE(Value(1).isIterable());
    EXPECT_TRUE(Value(1).isInt() && !Value(1).isDouble());
    EXPECT_TRUE(Value(1.0).isDouble());
    EXPECT_TRUE(fn.isFunction());
    EXPECT_TRUE(Value::undefined().isUndefined() && !Value::undefined().isNull());
}

// Equality is strict about kind (1 differs from 1.0, true from 1) but canonical for text, object
// keys included. Objects compare in order, so the same entries in another order differ. 0.0 equals
// -0.0, while nan and functions never equal anything. Every equal pair must also hash alike, which
// lookup by hash depends on.
TEST(ValueTest, StrictEqualityAndHashAgree) {
    // Equal pairs hash alike.
    const std::vector<std::pair<Value, Value>> equal = {
        {0.0, -0.0},
        {"caf\xC3\xA9", "cafe\xCC\x81"},
        {Value::array({1, "a"}), Value::array({1, "a"})},
        {Value::object({{"a", 1}, {"b", 2}}), Value::object({{"a", 1}, {"b", 2}})},
        {Value::object({{"caf\xC3\xA9", 1}}), Value::object({{"cafe\xCC\x81", 1}})},
        {Value::null(), Value::null()},
        {Value::undefined(), Value::undefined()},
        {makeMacro("{% macro m(a, b=1) %}x{% endmacro %}"),
         makeMacro("{% macro m(a, b=1) %}x{% endmacro %}")},
    };
    for (const auto& [a, b] : equal) {
        EXPECT_TRUE(a == b) << a.description();
        EXPECT_EQ(a.hash(), b.hash()) << a.description();
    }
    const std::vector<std::pair<Value, Value>> unequal = {
        {1, 1.0},
        {Value::null(), Value::undefined()},
        {Value::object({{"a", 1}, {"b", 2}}), Value::object({{"b", 2}, {"a", 1}})},
        {fn, fn},
        {nan, nan},
        {true, 1},
        {Value::array({1}), Value::array({1.0})},
        {makeMacro("{% macro m(a, b=1) %}x{% endmacro %}"),
         makeMacro("{% macro m(a, b=2) %}x{% endmacro %}")},
    };
    for (const auto& [a, b] : unequal) EXPECT_FALSE(a == b) << a.description();
}

// A set of values (as the groupby and unique filters keep) finds members by
// strict equality through the hash the value feeds the table's hasher. Enough
// members to make the set build its hash index.
TEST(ValueTest, MembersOfAnOrderedSet) {
    ordered::OrderedSet<Value> set;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(set.append(Value(i)).inserted);
    // After the forty ints at indexes 0 to 39, the double 1.0 is new because it is a different
    // kind from the int 1, and it takes index 40.
    EXPECT_TRUE(set.append(Value(1.0)).inserted);
    EXPECT_TRUE(set.append(Value("caf\xC3\xA9")).inserted);
    // The decomposed spelling finds the composed string already stored at index 41 instead of
    // being added.
    EXPECT_EQ(set.append(Value("cafe\xCC\x81")).index, 41u);
    EXPECT_TRUE(set.append(Value(-0.0)).inserted);
    // -0.0 is new next to the int 0, and 0.0 then matches it.
    EXPECT_FALSE(set.append(Value(0.0)).inserted);
    EXPECT_TRUE(set.append(Value::array({1, "x"})).inserted);
    EXPECT_FALSE(set.append(Value::array({1, "x"})).inserted);
    EXPECT_TRUE(set.append(fn).inserted);
    EXPECT_TRUE(set.append(fn).inserted);  // a function equals nothing, not even itself
}

// A repeated key keeps the slot of its first appearance and takes the later value, leaving two
// entries ordered a, b.
TEST(ValueTest, DictionaryLiteralKeepsFirstPositionAndLaterValue) {
    const Value v = Value::object({{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(v.description(), "{a: 3, b: 2}");
}

// Copies share one storage, as the address check shows. A mutable accessor gives the changed copy
// storage of its own, so the original keeps its contents.
TEST(ValueTest, CopiesShareStorageUntilChanged) {
    Value a = Value::array({1, 2});
    Value b = a;
    EXPECT_EQ(&a.asArray(), &b.asArray());
    b.mutableArray().push_back(3);
    EXPECT_EQ(a.description(), "[1, 2]");
    EXPECT_EQ(b.description(), "[1, 2, 3]");

    Value o = Value::object({{"k", 1}});
    Value p = o;
    // setValue writes into the copy's object through mutableObject, replacing the value of the
    // existing key 'k'.
    setValue(p.mutableObject(), std::string("k"), Value(2));
    EXPECT_EQ(o.description(), "{k: 1}");
    EXPECT_EQ(p.description(), "{k: 2}");
}

// fromAny accepts std::string, C strings, int64_t, float, double, bool, an empty any (as null),
// vectors of any, string-keyed maps, and existing Values and Macros. A std::map yields its keys in
// sorted order, and 0.1f widens to the digits of its exact double.
TEST(ValueTest, FromAny) {
    std::map<std::string, std::any> message = {
        {"role", std::string("user")},
        {"content", "hi"},
        {"absent", std::any()},
        {"n", std::int64_t{3}},
        {"f", 0.1f},
        {"d", 2.5},
        {"ok", true},
        {"list", std::vector<std::any>{std::int64_t{1}, std::any(), Value("v")}},
    };
    const Value v = Value::fromAny(message);
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.description(),
              "{absent: , content: hi, d: 2.5, f: 0.10000000149011612, list: [1, , 'v'], n: 3, "
              "ok: true, role: user}");
    EXPECT_TRUE(Value::fromAny(std::any()).isNull());
    const Value hashed = Value::fromAny(std::unordered_map<std::string, std::any>{{"k", true}});
    EXPECT_EQ(hashed.description(), "{k: true}");
    EXPECT_TRUE(Value::fromAny(Value(2.5)) == Value(2.5));
    EXPECT_TRUE(Value::fromAny(makeMacro("{% macro m() %}{% endmacro %}")).isMacro());

    // Plain int, long long, unsigned and long double are rejected with this one runtime message,
    // and so is a char nested inside an otherwise valid vector.
    const std::string message_ = "Cannot convert value of type Optional<Any> to Jinja Value";
    for (const std::any& bad : {std::any(5), std::any(5LL), std::any(5u), std::any(1.0L),
                                std::any(std::vector<std::any>{std::int64_t{1}, std::any('c')})}) {
        testsupport::expectThrown<JinjaError>([&] {
            Value::fromAny(bad);
        }, [&](const JinjaError& e) {
            EXPECT_EQ(e.kind(), JinjaError::Kind::runtime);
            EXPECT_EQ(e.message(), message_);
        }, bad.type().name());
    }
    // Wraps one int in a thousand nested vectors; converting it throws a JinjaError rather than
    // building the value.
    std::any deep = std::int64_t{1};
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::any> outer;
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_THROW(Value::fromAny(deep), JinjaError);
}

// Undefined encodes as JSON null. Decoding keeps JSON integers as ints and fractional numbers as
// doubles. Keys come out sorted because nlohmann::json stores object members in key order, so 'b'
// written first follows 'a'.
TEST(ValueTest, JsonCoding) {
    using json = nlohmann::json;
    EXPECT_EQ(json(Value::undefined()).dump(), "null");
    EXPECT_EQ(json(Value::array({1, 2.5, "s", true, nullptr})).dump(), R"([1,2.5,"s",true,null])");
    // Encoding a function anywhere inside a value fails with a CodingError of kind invalidValue.
    testsupport::expectThrown<CodingError>([&] {
        (void)json(Value::object({{"f", fn}}));
    }, [&](const CodingError& e) {
        EXPECT_EQ(e.kind(), CodingError::Kind::invalidValue);
        EXPECT_STREQ(e.what(), "Cannot encode function values");
    });
    const Value decoded = valueFromJson(json::parse(R"({"b": 1, "a": [5, 5.5, true, null, "x"]})"));
    EXPECT_EQ(decoded.description(), "{a: [5, 5.5, true, , 'x'], b: 1}");
    EXPECT_TRUE(decoded.asObject().get("a")->asArray()[0].isInt());
    EXPECT_TRUE(decoded.asObject().get("a")->asArray()[1].isDouble());

    // A macro encodes as an object with four keys and decodes back as an object.
    const Macro macro = makeMacro("{% macro m(a, b=1) %}{{ a }}{% endmacro %}");
    // A Macro converts through the Value's JSON coding to an object with body, defaults, name and
    // parameters. The body nodes and the default are written with the '_0' payload keys shown.
    const json encoded = Value(macro);
    EXPECT_EQ(encoded.dump(),
              R"({"body":[{"expression":{"_0":{"identifier":{"_0":"a"}}}}],)"
              R"("defaults":{"b":{"integer":{"_0":1}}},"name":"m","parameters":["a","b"]})");
    EXPECT_TRUE(valueFromJson(encoded).isObject());
    // macroFromJson rebuilds an equal Macro, but it throws a CodingError when the body key is
    // missing.
    EXPECT_EQ(macroFromJson(encoded), macro);
    EXPECT_THROW(macroFromJson(json::parse(R"({"name":"m","parameters":[],"defaults":{}})")),
                 CodingError);
}

struct OperatorCase {
    std::string name;
    Value result;
};

// Each row: the operation and its expected result (compared strictly, so the
// kind of the result counts) or its error message.
TEST(ValueOperatorsTest, Results) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Row {
        Value actual;
        Value expected;
    };
    // divide always yields a double (7 / 7 is 1.0). floorDivide yields an int: with two ints -7 //
    // 2 gives -3, with a double operand -7.0 // 2 gives -4, and 7.5 // 2 gives 3. modulo takes the
    // dividend's sign (-7 % 3 is -1, 7 % -3 is 1), and min % -1 gives 0. A negative int power
    // gives a double, and repeating a string zero or fewer times gives an empty string.
    const std::vector<Row> rows = {
        {Value(1).add(1.5), 2.5},
        {Value("a").add(1), "a1"},
        {Value(1).add("a"), "1a"},
        {Value("a").add(Value::null()), "a"},
        {Value::array({1}).add(Value::array({2})), Value::array({1, 2})},
        {Value(7).divide(7), 1.0},
        {Value(7).divide(2), 3.5},
        {Value(-7).floorDivide(2), -3},
        {Value(-7.0).floorDivide(2), -4},
        {Value(7).floorDivide(2.0), 3},
        {Value(7.5).floorDivide(2), 3},
        {Value(2).power(3), 8},
        {Value(2).power(-2), 0.25},
        {Value(2.0).power(3), 8.0},
        {Value(-7).modulo(3), -1},
        {Value(7).modulo(-3), 1},
        {Value(min).modulo(-1), 0},
        {Value("ab").multiply(3), "ababab"},
        {Value(3).multiply("ab"), "ababab"},
        {Value("ab").multiply(0), ""},
        {Value("ab").multiply(-2), ""},
        {Value(2).multiply(2.5), 5.0},
        {Value("a").concatenate(1), "a1"},
        {Value::null().concatenate("x"), "x"},
        {Value("a").concatenate(Value::array({1})), "a[1]"},
        {Value(5).subtract(7), -2},
        {Value(max).negate(), -max},
        {Value(1.5).negate(), -1.5},
    };
    for (const auto& row : rows) {
        // Compares with operator== rather than EXPECT_EQ so the check is the strict one, in which
        // 3 and 3.0 differ.
        EXPECT_TRUE(row.actual == row.expected)
            << row.actual.description() << " vs " << row.expected.description();
    }
}

// compare orders strings by code point ('2' after '10', 'B' before 'a') and numbers by value
// across int and double. A nan operand compares as 0. isEquivalent is a looser equality that lets
// 1 match 1.0, also inside arrays and objects, yet it still keeps bools, strings, null and
// undefined, functions and nan apart.
TEST(ValueOperatorsTest, ComparisonEquivalenceAndContainment) {
    EXPECT_EQ(Value("abc").compare("abd"), -1);
    EXPECT_EQ(Value(2).compare(10), -1);
    EXPECT_EQ(Value("2").compare("10"), 1);
    EXPECT_EQ(Value("B").compare("a"), -1);
    EXPECT_EQ(Value(nan).compare(1), 0);
    EXPECT_EQ(Value(1).compare(1.0), 0);
    EXPECT_TRUE(Value(1).isEquivalent(1.0));
    EXPECT_TRUE(Value::array({1, 2}).isEquivalent(Value::array({1.0, 2})));
    EXPECT_TRUE(Value::object({{"a", 1}}).isEquivalent(Value::object({{"a", 1.0}})));
    EXPECT_FALSE(Value(true).isEquivalent(1));
    EXPECT_FALSE(Value("1").isEquivalent(1));
    EXPECT_FALSE(Value::null().isEquivalent(Value::undefined()));
    EXPECT_FALSE(fn.isEquivalent(fn));
    EXPECT_FALSE(nan.isEquivalent(nan));
    // Substring tests work on canonical text, so a plain 'e' is not found in the composed
    // spelling, but the composed character is found in the decomposed one. Containment checks keys
    // for objects and strict equality for arrays (1 is not in [1.0]), and a null container answers
    // false.
    EXPECT_TRUE(Value("").isContained("abc"));
    EXPECT_TRUE(Value("b").isContained("abc"));
    EXPECT_FALSE(Value("e").isContained("caf\xC3\xA9"));
    EXPECT_TRUE(Value("\xC3\xA9").isContained("cafe\xCC\x81!"));
    EXPECT_TRUE(Value("a").isContained(Value::object({{"a", 1}})));
    EXPECT_FALSE(Value(1).isContained(Value::object({{"a", 1}})));
    EXPECT_FALSE(Value(1).isContained(Value::array({1.0})));
    EXPECT_TRUE(Value(1).isContained(Value::array({2, 1})));
    EXPECT_FALSE(Value("x").isContained(Value::null()));
}

TEST(ValueOperatorsTest, ErrorMessages) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Each case must throw a runtime JinjaError with exactly this message. Operands appear in
    // their description form, so null leaves an empty slot, as in '( and 1)'. Floor division whose
    // quotient falls outside int64, including 1e300 / 1e-300 and nan, reports overflow because the
    // result has to be an int.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { Value(true).add(1); }, "Cannot add values of different types (true and 1)"},
        {[] { Value::null().add(1); }, "Cannot add values of different types ( and 1)"},
        {[] { Value("a").subtract(1); }, "Cannot subtract non-numeric values (a and 1)"},
        {[] { Value("ab").multiply(1.5); }, "Cannot multiply values of these types (ab and 1.5)"},
        {[] { Value(1).divide("x"); }, "Cannot divide non-numeric values (1 and x)"},
        {[] { Value(1).divide(0); }, "Division by zero"},
        {[] { Value(1.0).divide(0.0); }, "Division by zero"},
        {[] { Value(1).floorDivide(-0.0); }, "Division by zero"},
        {[] { Value(1).floorDivide("x"); }, "Cannot floor divide non-numeric values (1 and x)"},
        {[] { Value(1).power("x"); }, "Cannot raise non-numeric values to a power (1 and x)"},
        {[] { Value(7.5).modulo(2); }, "Modulo operation requires integers (7.5 and 2)"},
        {[] { Value(7).modulo(0); }, "Modulo by zero"},
        {[] { Value(1).concatenate(2); }, "Cannot concatenate values of different types (1 and 2)"},
        {[] { Value(1).compare("a"); }, "Cannot compare values of different types (1 and a)"},
        {[] { Value(true).compare(false); },
         "Cannot compare values of different types (true and false)"},
        {[] { Value(1).isContained(5); }, "'in' operator requires iterable on right side (5)"},
        {[] { Value(true).negate(); }, "Cannot negate non-numeric value"},
        // 64-bit limits.
        {[&] { Value(max).add(1); },
         "Integer overflow in addition (9223372036854775807 and 1)"},
        {[&] { Value(min).subtract(1); },
         "Integer overflow in subtraction (-9223372036854775808 and 1)"},
        {[&] { Value(max).multiply(2); },
         "Integer overflow in multiplication (9223372036854775807 and 2)"},
        {[&] { Value(min).floorDivide(-1); },
         "Integer overflow in floor division (-9223372036854775808 and -1)"},
        {[&] { Value(1e300).floorDivide(1e-300); }, "Integer overflow in floor division (1e+300 and 1e-300)"},
        {[&] { Value(nan).floorDivide(1); }, "Integer overflow in floor division (nan and 1)"},
        {[&] { Value(2).power(64); }, "Integer overflow in power (2 and 64)"},
        {[&] { Value(min).negate(); }, "Integer overflow in negation (-9223372036854775808)"},
        {[&] { Value("ab").multiply(max); },
         "String repetition would exceed 67108864 bytes (ab and 9223372036854775807)"},
    };
    for (const auto& [operation, message] : cases) {
        // The lambdas bind operation and message through init-captures because plain capture lists
        // cannot name structured bindings before C++20.
        testsupport::expectThrown<JinjaError>([&, &operation = operation] {
            operation();
        }, [&, &message = message](const JinjaError& e) {
            EXPECT_EQ(e.kind(), JinjaError::Kind::runtime);
            EXPECT_EQ(e.message(), message);
        }, ::testing::Message() << "no error, expected " << message);
    }
    // The largest power that fits still works.
    EXPECT_TRUE(Value(2).power(62) == Value(std::int64_t{1} << 62));
    // (-2) to the 63rd is exactly the int64 minimum and fits, whereas 2 to the 64th in the table
    // above overflows.
    EXPECT_TRUE(Value(-2).power(63) == Value(min));
}

}  // namespace
}  // namespace jinja
