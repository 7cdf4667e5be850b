/*
 * Unit tests for OrderedDictionary cover keyed reads and writes, bulk building and merging,
 * removal, reordering, value views and slices, equality and hashing, text descriptions and JSON
 * coding. Most tests flatten the dictionary with pairs() and compare it to an expected vector in
 * iteration order. They also call indexForKey to confirm the key index follows every move. Broken
 * preconditions are expected to abort with a message, and throwing closures must leave a stated,
 * consistent state behind.
 */
#include "OrderedCollections/OrderedDictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "OrderedCollections/JSONCoding.h"
#include "tests/support/ExpectThrown.h"

namespace ordered {
namespace {

using Dictionary = OrderedDictionary<std::string, int>;
using Pairs = std::vector<std::pair<std::string, int>>;

// Flattens the dictionary in iteration order, so one EXPECT_EQ compares the whole contents and
// prints them on failure.
Pairs pairs(const Dictionary& dictionary) {
    Pairs result;
    for (const auto& [key, value] : dictionary) result.emplace_back(key, value);
    return result;
}

Dictionary abcd() { return {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}; }

TEST(OrderedDictionaryKeyed, WritesReplaceAppendAndRemove) {
    Dictionary dictionary = abcd();
    // Setting nullopt for an absent key changes nothing.
    dictionary.set("zz", std::nullopt);
    EXPECT_EQ(pairs(dictionary), pairs(abcd()));
    // An existing key is replaced in place at offset 1, and a new key is appended.
    dictionary.set("b", 20);
    dictionary.set("e", 5);
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"b", 20}, {"c", 3}, {"d", 4}, {"e", 5}}));
    // Removal through set(nullopt) and through a modify body that resets the value must give the
    // same result. Fresh copies are made each round so every removal starts from five pairs.
    for (const char* key : {"a", "c", "e"}) {  // first, middle and last
        Dictionary copy = dictionary;
        Dictionary modified = dictionary;
        copy.set(key, std::nullopt);
        modified.modify(key, [](std::optional<int>& value) { value.reset(); });
        Pairs expected = pairs(dictionary);
        std::erase_if(expected, [&](const auto& p) { return p.first == key; });
        EXPECT_EQ(pairs(copy), expected);
        EXPECT_EQ(pairs(modified), expected);
        // In five pairs "d" sits at 3. Removing "a" or "c" shifts it to 2, while removing "e"
        // leaves it at 3.
        EXPECT_EQ(copy.indexForKey("d"), std::string(key) == "e" ? 3u : 2u);
    }
}

TEST(OrderedDictionaryKeyed, ModifyAppendsKeepsPlaceAndAnswersTheBody) {
    Dictionary dictionary = abcd();
    // modify returns whatever the body returns, here the old value 2.
    const int seen = dictionary.modify("b", [](std::optional<int>& value) {
        const int old = *value;
        *value += 10;
        return old;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(dictionary.indexForKey("b"), 1u);
    EXPECT_EQ(*dictionary.get("b"), 12);
    // A body that sets a value for an absent key appends it at the end.
    dictionary.modify("new", [](std::optional<int>& value) { value = 7; });
    EXPECT_EQ(dictionary.indexForKey("new"), 4u);
    // A body that leaves an absent key as nullopt inserts nothing.
    dictionary.modify("none", [](std::optional<int>&) {});
    EXPECT_FALSE(dictionary.contains("none"));
    // A throwing body still writes back what it left.
    EXPECT_THROW(dictionary.modify("a", [](std::optional<int>& value) {
        value = 100;
        throw std::runtime_error("body");
    }),
                 std::runtime_error);
    EXPECT_EQ(*dictionary.get("a"), 100);
}

TEST(OrderedDictionaryKeyed, DefaultsAndUpdates) {
    Dictionary dictionary = abcd();
    // valueOr returns the default without inserting the key.
    EXPECT_EQ(dictionary.valueOr("x", 9), 9);
    EXPECT_FALSE(dictionary.contains("x"));
    // getOrInsert appends 0 and returns a reference to the stored value, so += 5 changes the
    // dictionary itself.
    dictionary.getOrInsert("x", 0) += 5;
    EXPECT_EQ(dictionary.indexForKey("x"), 4u);
    EXPECT_EQ(*dictionary.get("x"), 5);
    int evaluated = 0;
    // The default-making closure must not run when the key already exists.
    dictionary.getOrInsertWith("a", [&] { return ++evaluated; });
    EXPECT_EQ(evaluated, 0);
    dictionary["y"] = 3;
    EXPECT_EQ(dictionary.value("y"), 3);
    // Without an index, updateValue returns the previous value, or nullopt when it inserted.
    EXPECT_EQ(dictionary.updateValue("a", 10), 1);
    EXPECT_EQ(dictionary.updateValue("z", 1), std::nullopt);
    // A present key keeps its offset 2 even though index 0 was asked for, and its old value is
    // reported.
    const auto present = dictionary.updateValue("c", 30, 0);
    EXPECT_EQ(present.originalMember, 3);
    EXPECT_EQ(present.index, 2u);
    // The new key goes to offset 0 and pushes "a" to 1.
    const auto inserted = dictionary.updateValue("first", 0, 0);
    EXPECT_EQ(inserted.index, 0u);
    EXPECT_EQ(dictionary.indexForKey("a"), 1u);
    const int size = static_cast<int>(dictionary.count());
    // The default 0 is inserted at the end, then the body increments it and its result, 1, is
    // returned.
    const auto result = dictionary.updateValueInsertingDefault(
        "last", [] { return 0; }, dictionary.count(), [](int& value) { return ++value; });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dictionary.indexForKey("last"), static_cast<std::size_t>(size));
    // Asking to insert an absent key past count() aborts.
    EXPECT_DEATH(dictionary.updateValue("nowhere", 1, 100), "index out of range");
}

TEST(OrderedDictionaryBulk, MergeCombinesInSourceOrder) {
    Dictionary dictionary{{"a", 1}};
    const Pairs source{{"b", 2}, {"a", 10}, {"b", 3}};
    // Pairs are applied in source order. "a" combines to 1 * 100 + 10 = 110. The first "b" is
    // appended with 2, and the second combines to 2 * 100 + 3 = 203.
    dictionary.merge(source, [](int current, int incoming) { return current * 100 + incoming; });
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 110}, {"b", 203}}));
    // The order follows first appearance, "b" then "a", and the two "b" values are summed to 5.
    const Dictionary built = Dictionary::uniquingKeys(source, [](int a, int b) { return a + b; });
    EXPECT_EQ(pairs(built), (Pairs{{"b", 5}, {"a", 10}}));
    Dictionary failing{{"a", 1}};
    // The combine closure throws at "a". "c" was already appended and stays, while "d" is never
    // reached.
    EXPECT_THROW(failing.merge(Pairs{{"c", 3}, {"a", 2}, {"d", 4}},
                               [](int, int) -> int { throw std::runtime_error("combine"); }),
                 std::runtime_error);
    EXPECT_EQ(pairs(failing), (Pairs{{"a", 1}, {"c", 3}}));
}

TEST(OrderedDictionaryBulk, GroupingFilterAndMaps) {
    const std::vector<std::string> words{"bb", "a", "bc"};
    // Groups keep the order of first appearance, and each group keeps its members in input order.
    const auto groups = OrderedDictionary<char, std::vector<std::string>>::grouping(
        words, [](const std::string& w) { return w[0]; });
    ASSERT_EQ(groups.count(), 2u);
    EXPECT_EQ(groups.keys()[0], 'b');
    EXPECT_EQ(*groups.get('b'), (std::vector<std::string>{"bb", "bc"}));
    EXPECT_TRUE((OrderedDictionary<char, std::vector<int>>::grouping(std::vector<int>{}, [](int) { return 'x'; })
                     .isEmpty()));
    const Dictionary dictionary = abcd();
    EXPECT_EQ(pairs(dictionary.filter([](const auto& e) { return e.value % 2 == 0; })), (Pairs{{"b", 2}, {"d", 4}}));
    const auto strings = dictionary.mapValues([](int v) { return std::to_string(v * 2); });
    EXPECT_EQ(*strings.get("c"), "6");
    // Values mapped to nullopt are dropped and the survivors keep their order.
    const auto odd = dictionary.compactMapValues([](int v) { return v % 2 ? std::optional<int>(v) : std::nullopt; });
    EXPECT_EQ(pairs(odd), (Pairs{{"a", 1}, {"c", 3}}));
}

TEST(OrderedDictionaryConstruction, UniqueKeyChecks) {
    // A duplicate key in the initializer list aborts.
    EXPECT_DEATH((Dictionary{{"a", 1}, {"a", 2}}), "duplicate key");
    EXPECT_DEATH(Dictionary::uniqueKeys(std::vector<std::string>{"a", "a"}, std::vector<int>{1, 2}), "duplicate key");
    // The unchecked form skips the key check but still aborts when the key and value counts
    // differ.
    EXPECT_DEATH(Dictionary::uncheckedUniqueKeys(std::vector<std::string>{"a"}, std::vector<int>{1, 2}), "differ");
    const auto zipped = Dictionary::uniqueKeys(std::vector<std::string>{"x", "y"}, std::vector<int>{1, 2});
    EXPECT_EQ(pairs(zipped), (Pairs{{"x", 1}, {"y", 2}}));
    const std::unordered_map<std::string, int> map{{"p", 1}, {"q", 2}, {"r", 3}};
    // The keys are taken as unique. Order follows the map's iteration, which the standard leaves
    // unspecified, so the expected pairs come from the same map.
    const auto fromMap = Dictionary::uncheckedUniqueKeysWithValues(map);
    Pairs expected(map.begin(), map.end());
    EXPECT_EQ(pairs(fromMap), expected);  // the map's own iteration order
}

TEST(OrderedDictionaryIndex, GrowingAndShrinkingKeepOffsets) {
    Dictionary dictionary;
    for (int i = 0; i < 15; ++i) dictionary.set(std::string("k").append(std::to_string(i)), i);
    // Fifteen elements leave the hash table empty.
    EXPECT_TRUE(dictionary.keys().hashTableContents().empty());
    // The sixteenth element builds the hash table, reported with scale 5.
    dictionary.set("k15", 15);
    EXPECT_EQ(dictionary.keys().internals().scale, 5);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dictionary.indexForKey(std::string("k").append(std::to_string(i))), static_cast<std::size_t>(i));
    // Dropping back to 15 elements must keep every remaining key mapped to its value.
    dictionary.removeLast();
    for (int i = 0; i < 15; ++i) EXPECT_EQ(*dictionary.get(std::string("k").append(std::to_string(i))), i);
}

TEST(OrderedDictionaryRemoval, RemovalEdges) {
    Dictionary dictionary = abcd();
    EXPECT_EQ(dictionary.removeValue("zz"), std::nullopt);
    EXPECT_EQ(dictionary.removeValue("b"), 2);
    EXPECT_EQ(dictionary.indexForKey("c"), 1u);
    // Removing zero elements from either end changes nothing.
    dictionary.removeFirst(0);
    dictionary.removeLast(0);
    EXPECT_EQ(dictionary.count(), 3u);
    // removeFirst and removeLast return the removed element, so the key and value can be checked.
    EXPECT_EQ(dictionary.removeFirst().key, "a");
    EXPECT_EQ(dictionary.removeLast().value, 4);
    // Only "c" is left at this point, so this empties the dictionary.
    dictionary.removeFirst(1);
    EXPECT_TRUE(dictionary.isEmpty());
    // removeFirst on an empty dictionary aborts, and so does removing more elements than count().
    EXPECT_DEATH(dictionary.removeFirst(), "empty");
    EXPECT_DEATH(dictionary.removeLast(1), "above count");
    Dictionary where = abcd();
    where.removeAllWhere([](const auto& e) { return e.key == "b"; });
    EXPECT_EQ(pairs(where), (Pairs{{"a", 1}, {"c", 3}, {"d", 4}}));
    where.removeAllWhere([](const auto&) { return false; });
    EXPECT_EQ(where.count(), 3u);
    where.removeAllWhere([](const auto&) { return true; });
    EXPECT_TRUE(where.isEmpty());
}

TEST(OrderedDictionaryReordering, ThrowingRemovalPredicateRemovesNothing) {
    // The half-stable partition behind removeAllWhere has moved d in front of
    // c and b when the predicate fails on e: nothing is removed, pairs stay.
    Dictionary dictionary = abcd();
    // A fifth pair lets the throw come on the final element, after earlier elements have already
    // moved.
    dictionary.set("e", 5);
    int calls = 0;
    EXPECT_THROW(dictionary.removeAllWhere([&](const auto& e) {
        if (++calls == 5) throw std::runtime_error("predicate");
        return e.key == "b" || e.key == "c";
    }),
                 std::runtime_error);
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 1}, {"d", 4}, {"c", 3}, {"b", 2}, {"e", 5}}));
    // Every key must still look up its own value, so the index followed the moved elements even
    // though the removal was abandoned.
    for (const auto& [key, value] : pairs(dictionary)) EXPECT_EQ(*dictionary.get(key), value);
}

TEST(OrderedDictionaryReordering, SortShuffleReverseSwap) {
    Dictionary dictionary{{"b", 1}, {"a", 2}};
    dictionary.sort();
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 2}, {"b", 1}}));
    Dictionary byValue{{"a", 1}, {"b", 3}, {"c", 2}};
    byValue.sort([](const auto& l, const auto& r) { return l.value > r.value; });
    EXPECT_EQ(pairs(byValue), (Pairs{{"b", 3}, {"c", 2}, {"a", 1}}));
    EXPECT_EQ(byValue.indexForKey("a"), 2u);
    const Dictionary before = byValue;
    int calls = 0;
    // The comparator throws on its second call. The dictionary must equal the copy taken before,
    // so a failed sort leaves the order unchanged.
    EXPECT_THROW(byValue.sort([&](const auto& l, const auto& r) {
        if (++calls == 2) throw std::runtime_error("comparator");
        return l.key < r.key;
    }),
                 std::runtime_error);
    EXPECT_EQ(byValue, before);
    Dictionary one{{"a", 1}};
    std::mt19937_64 generator(1);
    // A single element stays put whatever the generator does.
    one.shuffle(generator);
    EXPECT_EQ(pairs(one), (Pairs{{"a", 1}}));
    Dictionary many;
    for (int i = 0; i < 40; ++i) many.set(std::string("k").append(std::to_string(i)), i);
    many.shuffle(generator);
    // After shuffling, every key must still find its own value.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(*many.get(std::string("k").append(std::to_string(i))), i);
    Dictionary abc{{"a", 1}, {"b", 2}, {"c", 3}};
    abc.reverse();
    EXPECT_EQ(pairs(abc), (Pairs{{"c", 3}, {"b", 2}, {"a", 1}}));
    EXPECT_EQ(abc.indexForKey("c"), 0u);
    // Swapping offsets 0 and 2 moves "a" to the front.
    abc.swapAt(0, 2);
    EXPECT_EQ(abc.indexForKey("a"), 0u);
    // With no element matching, the pivot equals count(), which is 3.
    EXPECT_EQ(abc.partition([](const auto&) { return false; }), 3u);
}

TEST(OrderedDictionaryViews, ValuesMoveWithoutKeysAndCopiesAreIndependent) {
    Dictionary dictionary{{"a", 1}, {"b", 2}};
    const Dictionary copy = dictionary;
    // Swapping through the values view moves only values, so the keys keep their places.
    dictionary.values().swapAt(0, 1);
    EXPECT_EQ(pairs(dictionary), (Pairs{{"a", 2}, {"b", 1}}));
    dictionary.values()[0] = 50;
    // The copy taken earlier must not see writes to the original's values.
    EXPECT_EQ(pairs(copy), (Pairs{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(std::as_const(dictionary).values().description(), "[50, 1]");
    EXPECT_EQ(Dictionary().values().description(), "[]");
    // Values views compare values only, in order, and ignore keys.
    EXPECT_TRUE((Dictionary{{"a", 1}}).values() == (Dictionary{{"b", 1}}).values());
    EXPECT_FALSE((Dictionary{{"a", 1}, {"b", 2}}).values() == (Dictionary{{"b", 2}, {"a", 1}}).values());
    // Offset 2 is past the two values, so the access aborts.
    EXPECT_DEATH(dictionary.values()[2], "out of range");
}

TEST(OrderedDictionaryViews, SlicesKeepOffsets) {
    const Dictionary dictionary = abcd();
    // The slice [1, 3) holds "b" and "c" and is indexed by the parent's offsets. So slice[1] is
    // "b", "c" is at 2, and "a" lies outside the slice.
    const auto slice = dictionary.slice(1, 3);
    EXPECT_EQ(slice.count(), 2u);
    EXPECT_EQ(slice[1].key, "b");
    EXPECT_EQ(slice.indexForKey("c"), 2u);
    EXPECT_FALSE(slice.indexForKey("a"));
    EXPECT_EQ(slice.description(), "[\"b\": 2, \"c\": 3]");
    EXPECT_EQ(slice.keys().count(), 2u);
    EXPECT_EQ(slice.values()[0], 2);
    const auto past = dictionary.slice(2, 6);  // made without a check
    EXPECT_EQ(past.count(), 4u);
    // Offset 5 lies outside the parent's four elements, so the access aborts. begin() checks the
    // slice bounds against the parent and aborts as well.
    EXPECT_DEATH((void)past[5], "out of range");
    EXPECT_DEATH((void)past.begin(), "bounds out of range");
}

TEST(OrderedDictionaryEquality, OrderMattersAndHashesAgree) {
    const Dictionary ab{{"a", 1}, {"b", 2}};
    const Dictionary ba{{"b", 2}, {"a", 1}};
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab, Dictionary({{"a", 1}, {"b", 2}}));
    // Equal dictionaries hash equally under the same seed. Changing the order changes the hash.
    EXPECT_EQ(Hash<Dictionary>{}(ab, 5), Hash<Dictionary>{}(Dictionary({{"a", 1}, {"b", 2}}), 5));
    EXPECT_NE(Hash<Dictionary>{}(ab, 5), Hash<Dictionary>{}(ba, 5));
    // Hashing an empty dictionary feeds only its count, 0, so it must match a hasher given just
    // that word.
    Hasher empty;
    hashInto(empty, Dictionary());
    Hasher countOnly;
    countOnly.combineWord(0);
    EXPECT_EQ(empty.finalize(), countOnly.finalize());
}

TEST(OrderedDictionaryText, DescriptionForms) {
    // An empty dictionary prints "[:]". Strings are quoted and escaped, and -3.0 prints as -3.
    EXPECT_EQ(Dictionary().description(), "[:]");
    EXPECT_EQ((Dictionary{{"a", 1}}).description(), "[\"a\": 1]");
    EXPECT_EQ((OrderedDictionary<std::string, std::string>{{"q\"", "x\ny"}}).description(), "[\"q\\\"\": \"x\\ny\"]");
    EXPECT_EQ((OrderedDictionary<int, double>{{1, 0.5}, {2, -3.0}}).description(), "[1: 0.5, 2: -3]");
}

TEST(OrderedDictionaryCoding, FlatArrayRoundTrip) {
    const Dictionary dictionary{{"a", 1}, {"b", 2}};
    const nlohmann::json json = dictionary;
    // JSON holds a flat array that alternates keys and values.
    EXPECT_EQ(json.dump(), R"(["a",1,"b",2])");
    EXPECT_EQ(json.get<Dictionary>(), dictionary);
    EXPECT_EQ(nlohmann::json(Dictionary()).dump(), "[]");
    EXPECT_TRUE(nlohmann::json::array().get<Dictionary>().isEmpty());
}

TEST(OrderedDictionaryCoding, DecodingMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // The offset counts array elements, so the second "a" is at offset 2. In the third case the
    // duplicate is reported before the missing value.
    for (const Case& c : {Case{R"(["a",1,"a",2])", "Duplicate key at offset 2"},
                          Case{R"(["a",1,"b"])", "Unkeyed container reached end before value in key-value pair"},
                          Case{R"(["a",1,"a"])", "Duplicate key at offset 2"}}) {
        testsupport::expectThrown<DecodingError>([&] {
            (void)nlohmann::json::parse(c.json).get<Dictionary>();
        }, [&](const DecodingError& error) {
            EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted);
            EXPECT_EQ(std::string(error.what()), c.message) << c.json;
        }, c.json);
    }
    // Wrong JSON types surface as nlohmann type errors, not as DecodingError.
    EXPECT_THROW((void)nlohmann::json::parse(R"(["a","not a number"])").get<Dictionary>(), nlohmann::json::type_error);
    EXPECT_THROW((void)nlohmann::json::parse(R"({"a":1})").get<Dictionary>(), nlohmann::json::type_error);
}

TEST(OrderedDictionaryCoding, NumbersMustFitTheElementType) {
    using Floats = OrderedDictionary<std::string, float>;
    // Integral values in range are taken whatever their JSON spelling.
    const auto taken = nlohmann::json::parse(R"(["a",2147483647,"b",-2147483648,"c",100.0])").get<Dictionary>();
    // Integral numbers at the int limits are accepted, and 100.0 is accepted because its value is
    // integral.
    EXPECT_EQ(std::vector<int>(taken.values().begin(), taken.values().end()),
              (std::vector<int>{2147483647, -2147483648, 100}));
    EXPECT_FLOAT_EQ(nlohmann::json::parse(R"(["a",1e38])").get<Floats>().values()[0], 1e38f);
    // Each value is either out of int range or not integral, and each must fail with the
    // number-range message.
    for (const char* json : {R"(["a",2147483648])", R"(["a",-2147483649])", R"(["a",18446744073709551615])",
                             R"(["a",2.5])", R"(["a",1e217])", R"(["a",-1e300])"}) {
        testsupport::expectThrown<DecodingError>([&] {
            (void)nlohmann::json::parse(json).get<Dictionary>();
        }, [&](const DecodingError& error) {
            EXPECT_THAT(std::string(error.what()), ::testing::StartsWith("Parsed JSON number <")) << json;
        }, json);
    }
    // 1e39 exceeds the largest float, about 3.4e38, while 1e38 above fits.
    EXPECT_THROW((void)nlohmann::json::parse(R"(["a",1e39])").get<Floats>(), DecodingError);
}

}  // namespace
}  // namespace ordered
