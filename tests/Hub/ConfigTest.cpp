/*
 * Checks Config, a value whose cases include null, string, integer, boolean, floating, array,
 * dictionary and token. Construction picks the case from the C++ argument type, and in a
 * dictionary a later duplicate key replaces an earlier one. Member lookup falls back from a
 * camelCase key to its uncamelCase form and returns null on a miss. Typed readings return nullopt
 * or the given default instead of converting, apart from boolean readings and integer-to-float.
 * Equality is lenient across the integer, boolean, string and float cases, hashing agrees with it,
 * and copies share storage. ConfigError carries its case and payload.
 */
#include "Hub/Config.h"
#include "Hub/ConfigError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace hub {
namespace {

using Kind = Config::Kind;

// Lets the tests write dictionaries as brace lists of key/value pairs.
Config dict(std::initializer_list<std::pair<BinaryDistinctString, Config>> pairs) {
    return Config::makeDictionary(pairs);
}

TEST(ConfigTest, ConstructionGivesTheExpectedCase) {
    EXPECT_EQ(Config().kind(), Kind::null);
    EXPECT_EQ(Config("text").kind(), Kind::string);
    EXPECT_EQ(Config(std::string("text")).kind(), Kind::string);
    EXPECT_EQ(Config(7).kind(), Kind::integer);
    EXPECT_EQ(Config(std::int64_t{-7}).kind(), Kind::integer);
    EXPECT_EQ(Config(true).kind(), Kind::boolean);
    EXPECT_EQ(Config(1.5f).kind(), Kind::floating);
    EXPECT_EQ(Config::makeArray({1, "a"}).kind(), Kind::array);
    EXPECT_EQ(dict({{"a", 1}}).kind(), Kind::dictionary);
    EXPECT_EQ(Config::makeToken(7, "x").kind(), Kind::token);
    // A 64-bit fractional number is rounded to 32 bits.
    EXPECT_EQ(std::get<float>(Config(0.1).value()), 0.1f);
}

TEST(ConfigTest, BuildsDictionariesFromTextKeyedMaps) {
    // The two keys are canonically equivalent but differ in code units, so both survive as
    // separate dictionary keys.
    const std::map<std::string, Config> byText{{"e\xCC\x81", 2}, {"\xC3\xA9", 1}};
    const Config config(byText);
    EXPECT_EQ(config.dictionary()->size(), 2u);  // distinct texts stay distinct keys
    EXPECT_EQ(config["\xC3\xA9"].integer(), 1);
    EXPECT_EQ(config["e\xCC\x81"].integer(), 2);
}

TEST(ConfigTest, LaterDictionaryPairReplacesEarlierOne) {
    const Config config = dict({{"k", 1}, {"k", 2}});
    EXPECT_EQ(config.dictionary()->size(), 1u);
    EXPECT_EQ(config["k"].integer(), 2);
}

TEST(ConfigTest, MemberLookupFallsBackToSnakeCase) {
    const Config snake = dict({{"model_type", "gpt2"}});
    // "modelType" is absent, so lookup retries with uncamelCase("modelType"), which is
    // "model_type".
    EXPECT_EQ(snake["modelType"].string(), "gpt2");
    EXPECT_EQ(snake["model_type"].string(), "gpt2");
    const Config both = dict({{"model_type", "snake"}, {"modelType", "camel"}});
    // The exact key is tried first, and the snake_case fallback is used only when it misses.
    EXPECT_EQ(both["modelType"].string(), "camel");
    EXPECT_TRUE(snake["missing"].isNull());
}

TEST(ConfigTest, LookupOnNonDictionariesAndOptionalForm) {
    for (const Config& other : {Config::makeArray({1}), Config("s"), Config()}) {
        EXPECT_TRUE(other["key"].isNull());
        EXPECT_EQ(other.optionalMember("key"), std::nullopt);
    }
    // On a dictionary, optionalMember gives a present null for a missing key; nullopt only means
    // the receiver is not a dictionary.
    const std::optional<Config> present = dict({{"a", 1}}).optionalMember("missing");
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->isNull());
}

TEST(ConfigTest, IndexLookup) {
    const Config array = Config::makeArray({10, 20});
    EXPECT_EQ(array[0].integer(), 10);
    EXPECT_EQ(array[std::size_t{1}].integer(), 20);
    // A negative or past-the-end index gives null rather than throwing.
    EXPECT_TRUE(array[-1].isNull());
    EXPECT_TRUE(array[2].isNull());
    EXPECT_TRUE(Config("x")[0].isNull());
}

TEST(ConfigTest, UncamelCase) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"modelType", "model_type"}, {"addBosToken", "add_bos_token"}, {"ModelType", "model_type"},
        {"isURLValid", "is_urlvalid"}, {"URLPath", "urlpath"},         {"vocab2Size", "vocab2_size"},
        {"a_B", "a__b"},             {"snake_case", "snake_case"},     {"", ""},
        // Non-ASCII capitals count too; U+0130 maps to two scalars.
        {"x\xC3\x89t\xC3\xA9", "x_\xC3\xA9t\xC3\xA9"}, {"a\xC4\xB0", "a_i\xCC\x87"},
    };
    // An underscore goes before each capital whose previous character is not a capital, and never
    // at the start. So ModelType gives model_type, a run such as URL gets one underscore only
    // ("is_urlvalid"), a digit or an underscore before a capital still gets one ("vocab2_size",
    // "a__b"), and every capital is lowercased.
    for (const auto& c : cases) {
        EXPECT_EQ(Config::uncamelCase(c.in), BinaryDistinctString(c.out)) << c.in;
    }
}

TEST(ConfigTest, TypedReadingsDoNotConvertBetweenCases) {
    // Floating is never read as an integer, even for a whole value, while an integer is read as
    // floating.
    EXPECT_EQ(Config(2.0f).integer(), std::nullopt);
    EXPECT_EQ(Config(2).floating(), 2.0f);
    EXPECT_EQ(Config(5).string(), std::nullopt);
    EXPECT_EQ(Config("5").integer(), std::nullopt);
    EXPECT_EQ(Config(true).integer(), std::nullopt);
    // The default is used whenever the case does not match, not only on null.
    EXPECT_EQ(Config(5).string("default"), "default");
    EXPECT_EQ(Config("x").string("default"), "x");
    EXPECT_EQ(Config().integer(3), 3);
    EXPECT_EQ(Config("s").dictionary(), nullptr);
    EXPECT_EQ(Config("s").array(), nullptr);
    EXPECT_EQ(Config("s").binaryDistinctString(), BinaryDistinctString("s"));
}

TEST(ConfigTest, BooleanReadings) {
    const struct {
        Config value;
        std::optional<bool> expected;
    } cases[] = {
        {Config(true), true},   {Config(false), false}, {Config(1), true},
        {Config(0), false},     {Config(7), false},     {Config(-1), false},
        {Config("TRUE"), true}, {Config("t"), true},    {Config("1"), true},
        {Config("F"), false},   {Config("0"), false},   {Config("False"), false},
        {Config("yes"), std::nullopt}, {Config(1.0f), std::nullopt}, {Config(), std::nullopt},
    };
    // Integer 1 reads as true and every other integer as false. The strings shown (TRUE, t, 1
    // against F, 0, False) read regardless of case, and any other string, a float or null gives
    // nullopt.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.boolean(), c.expected) << c.value.description();
    }
    // An unrecognised string gives the default.
    EXPECT_TRUE(Config("yes").boolean(true));
}

TEST(ConfigTest, TokenReadings) {
    // token() on an array needs exactly a string and then a non-negative integer, and returns them
    // as (id, text). Reversed order, a third element or a negative id give nullopt.
    EXPECT_EQ(Config::makeArray({"[CLS]", 101}).token(), (std::pair<std::uint64_t, std::string>{101, "[CLS]"}));
    EXPECT_EQ(Config::makeToken(7, "x").token(), (std::pair<std::uint64_t, std::string>{7, "x"}));
    EXPECT_EQ(Config::makeArray({101, "[CLS]"}).token(), std::nullopt);
    EXPECT_EQ(Config::makeArray({"[CLS]", 101, 1}).token(), std::nullopt);
    EXPECT_EQ(Config::makeArray({"[CLS]", -1}).token(), std::nullopt);
    EXPECT_EQ(Config("[CLS]").token(), std::nullopt);
}

TEST(ConfigTest, GetByResultType) {
    const Config mixed = Config::makeArray({"a", 1, "b"});
    // Elements of other cases are skipped rather than reported: the integer 1 is dropped and the
    // two strings remain.
    EXPECT_EQ(mixed.get<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mixed.get<std::vector<BinaryDistinctString>>()->size(), 2u);
    EXPECT_EQ(Config("a").get<std::vector<std::string>>(), std::nullopt);

    const Config values = dict({{"one", 1}, {"x", "x"}, {"f", 2.5f}});
    // Values that do not read as int64 are dropped, the float 2.5 included, so only "one" remains.
    const auto integers = values.get<BinaryDistinctMap<std::int64_t>>();
    ASSERT_TRUE(integers.has_value());
    EXPECT_EQ(integers->size(), 1u);
    EXPECT_EQ(integers->at("one"), 1);

    EXPECT_EQ(Config(3).get<std::int64_t>(), 3);
    EXPECT_EQ(Config(3).get<float>(), 3.0f);
    // get<bool> uses the boolean reading, so integer 1 gives true.
    EXPECT_EQ(Config(1).get<bool>(), true);
    EXPECT_EQ(Config("x").get<std::int64_t>(42), 42);
    EXPECT_EQ(Config().get<Config::Array>(Config::Array{1}).size(), 1u);
}

TEST(ConfigTest, EqualityAcrossCases) {
    const struct {
        Config a;
        Config b;
        bool equal;
    } cases[] = {
        {Config(1), Config(true), true},
        {Config(2), Config(false), true},
        {Config(0), Config(false), true},
        {Config("T"), Config(true), true},
        {Config("yes"), Config(true), false},
        {Config("yes"), Config(false), false},
        {Config(1), Config(1.0f), true},
        {Config("1"), Config(1), false},
        {Config(1.0f), Config(true), false},
        {Config(), Config(), true},
        {Config(), Config(0), false},
        {Config::makeToken(1, "a"), Config::makeToken(1, "a"), true},
        {Config::makeToken(1, "a"), Config::makeArray({1, "a"}), false},
        {Config::makeArray({1, 2}), Config::makeArray({2, 1}), false},
        {Config::makeArray({1, 2}), Config::makeArray({true, 2.0f}), true},
        {dict({{"a", 1}, {"b", 2}}), dict({{"b", 2}, {"a", 1}}), true},
        {dict({{"a", 1}}), dict({{"a", 1}, {"b", 2}}), false},
        {Config(-0.0f), Config(0.0f), true},
    };
    // Each pair is checked in both directions, so equality must be symmetric. An integer against a
    // boolean uses the integer's boolean reading, a string against a boolean uses the string's
    // reading, and arrays compare element by element in order.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " vs " << c.b.description();
        EXPECT_EQ(c.b == c.a, c.equal) << "symmetry";
    }
    // Not transitive.
    EXPECT_TRUE(Config(2) == Config(false));
    // 2 equals false and false equals 3, because any integer other than 1 reads as false, yet 2
    // and 3 differ as integers.
    EXPECT_TRUE(Config(false) == Config(3));
    EXPECT_FALSE(Config(2) == Config(3));
}

TEST(ConfigTest, EqualValuesHashAlike) {
    // The hash ignores dictionary order, just as equality does, and -0.0f and 0.0f hash alike
    // because they compare equal.
    EXPECT_EQ(dict({{"a", 1}, {"b", "x"}}).hash(), dict({{"b", "x"}, {"a", 1}}).hash());
    EXPECT_EQ(Config(-0.0f).hash(), Config(0.0f).hash());
    EXPECT_EQ(Config::makeArray({1, "a"}).hash(), Config::makeArray({1, "a"}).hash());
    // The array hash depends on element order, matching ordered array equality.
    EXPECT_NE(Config::makeArray({1, 2}).hash(), Config::makeArray({2, 1}).hash());
    EXPECT_NE(Config("a").hash(), Config("b").hash());
}

TEST(ConfigTest, Description) {
    // Arrays print inside double brackets and dictionaries as {[k: v]}. Tokens print as (id,
    // text), and finite floats always show a fractional part.
    EXPECT_EQ(Config::makeArray({1, "a"}).description(), "[[1, \"a\"]]");
    EXPECT_EQ(Config::makeArray({}).description(), "[[]]");
    EXPECT_EQ(Config(Config::Dictionary{}).description(), "{[:]}");
    EXPECT_EQ(dict({{"k", true}}).description(), "{[k: true]}");
    EXPECT_EQ(Config::makeToken(7, "x").description(), "(7, x)");
    EXPECT_EQ(Config().description(), "null");
    EXPECT_EQ(Config(-12).description(), "-12");
    EXPECT_EQ(Config(0.5f).description(), "0.5");
    EXPECT_EQ(Config(3.0f).description(), "3.0");
    EXPECT_EQ(Config(0.1f).description(), "0.1");
    EXPECT_EQ(Config(std::numeric_limits<float>::infinity()).description(), "inf");
}

TEST(ConfigTest, CopiesShareStorageAndStayIndependentValues) {
    const Config original = dict({{"a", Config::makeArray({1, 2})}});
    const Config copy = original;
    // A copy shares the dictionary storage, so both return the same pointer.
    EXPECT_EQ(copy.dictionary(), original.dictionary());
    const Config inner = original["a"];
    EXPECT_EQ(inner.array(), original["a"].array());
    EXPECT_EQ(inner[1].integer(), 2);
}

TEST(ConfigErrorTest, CarriesItsCaseAndPayload) {
    const ConfigError mismatch = ConfigError::typeMismatch(Config(1), Config("x"));
    EXPECT_EQ(mismatch.kind(), ConfigError::Case::typeMismatch);
    EXPECT_EQ(mismatch.actual().string(), "x");
    // The message holds the descriptions of both values, with the actual string in quotes.
    EXPECT_STREQ(mismatch.what(), "Type mismatch: expected 1, got \"x\"");
    const ConfigError conversion = ConfigError::typeConversionFailed("[[1]]", "Int");
    EXPECT_EQ(conversion.kind(), ConfigError::Case::typeConversionFailed);
    EXPECT_EQ(conversion.targetType(), "Int");
}

}  // namespace
}  // namespace hub
