/*
 * Checks how jinjaValue turns hub Config values into jinja Values: scalars keep their kind, a
 * token becomes a one-entry object keyed by its id, arrays and dictionaries convert at every
 * depth, and dictionary keys that differ only in spelling merge.
 */
#include <gtest/gtest.h>

#include "Tokenizers/ConfigJinjaValue.h"
#include "template/front/OrderedMapAccess.h"

namespace tokenizers {
namespace {

using hub::BinaryDistinctString;
using hub::Config;
using jinja::Value;

TEST(ConfigJinjaValue, ScalarsKeepTheirKinds) {
    EXPECT_EQ(jinjaValue(Config()), Value::null());
    EXPECT_TRUE(jinjaValue(Config()).isNull());
    // An integer Config stays an integer Value and does not widen to floating point.
    EXPECT_EQ(jinjaValue(Config(3)), Value(3));
    EXPECT_EQ(jinjaValue(Config(true)), Value(true));
    EXPECT_EQ(jinjaValue(Config("text")), Value("text"));
    // The float nearest 0.1 becomes the double nearest 0.1, not its exact widening.
    EXPECT_EQ(jinjaValue(Config(0.1f)), Value(0.1));
    // 1.5f is exact in float, so this checks that an exact value is left alone.
    EXPECT_EQ(jinjaValue(Config(1.5f)), Value(1.5));
    EXPECT_EQ(jinjaValue(Config(1e-7f)), Value(1e-7));
}

// The object's key is the id written in decimal, and its value is the token text.
TEST(ConfigJinjaValue, TokensBecomeOneEntryObjects) {
    EXPECT_EQ(jinjaValue(Config::makeToken(7, BinaryDistinctString("hello"))), Value::object({{"7", Value("hello")}}));
    // Id 0 still produces an entry, so a zero id is not treated as absent.
    EXPECT_EQ(jinjaValue(Config::makeToken(0, BinaryDistinctString("x"))).asObject().size(), 1u);
}

TEST(ConfigJinjaValue, NestedContainersConvertAtEveryLevel) {
    const Config config = Config::makeDictionary(
        {{BinaryDistinctString("list"),
          Config::makeArray({Config(1), Config::makeDictionary({{BinaryDistinctString("deep"), Config()}})})}});
    const Value value = jinjaValue(config);
    const Value& list = *jinja::findValue(value.asObject(), std::string("list"));
    EXPECT_EQ(list.asArray()[0], Value(1));
    EXPECT_TRUE(jinja::findValue(list.asArray()[1].asObject(), std::string("deep"))->isNull());
}

TEST(ConfigJinjaValue, CanonicallyEquivalentKeysMergeWithTheLaterValue) {
    const Config config = Config::makeDictionary({{BinaryDistinctString("\xc3\xa9"), Config(1)},
                                                  {BinaryDistinctString("e\xcc\x81"), Config(2)}});
    // The Config keeps both byte spellings as separate keys, so the merge happens only during
    // conversion.
    ASSERT_EQ(config.dictionary()->size(), 2u);
    const Value value = jinjaValue(config);
    ASSERT_EQ(value.asObject().size(), 1u);
    // Looking up by the first spelling returns the second entry's value, so the later entry
    // overwrites the earlier one.
    EXPECT_EQ(*jinja::findValue(value.asObject(), std::string("\xc3\xa9")), Value(2));
}

}  // namespace
}  // namespace tokenizers
