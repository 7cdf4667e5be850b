/*
 * Checks CanonicalStringHash and CanonicalStringEqual. When given to OrderedDictionary, they make
 * canonically equivalent Unicode spellings one key, while a dictionary with default hashing keeps
 * them apart. Byte strings that are not valid UTF-8 still compare by their bytes.
 */
#include "OrderedCollections/CanonicalString.h"

#include <gtest/gtest.h>

#include "OrderedCollections/OrderedDictionary.h"

namespace ordered {
namespace {

using CanonicalDictionary = OrderedDictionary<std::string, int, CanonicalStringHash, CanonicalStringEqual>;

TEST(CanonicalString, EquivalentSpellingsAreOneKey) {
    const std::string precomposed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    CanonicalDictionary dictionary;
    // The second set finds the equivalent key and replaces its value. It adds no second entry.
    dictionary.set(precomposed, 1);
    dictionary.set(decomposed, 2);
    ASSERT_EQ(dictionary.count(), 1u);
    EXPECT_EQ(dictionary.keys()[0], precomposed);  // the first spelling stays
    EXPECT_EQ(*dictionary.get(decomposed), 2);
    // Enough keys for an index: lookups hash the NFC form.
    for (int i = 0; i < 40; ++i) dictionary.set(std::string("k").append(std::to_string(i)), i);
    EXPECT_EQ(*dictionary.get(decomposed), 2);
    EXPECT_EQ(dictionary.indexForKey(precomposed), 0u);
}

TEST(CanonicalString, ExactKeysStayDistinct) {
    OrderedDictionary<std::string, int> dictionary;
    dictionary.set("caf\u00e9", 1);
    dictionary.set("cafe\u0301", 2);
    EXPECT_EQ(dictionary.count(), 2u);
}

// ASCII hashes the same as a plain std::string with the same second argument. Invalid bytes must
// not be merged just because both decode to the replacement character.
TEST(CanonicalString, AsciiAndInvalidUtf8CompareByBytes) {
    const CanonicalStringEqual equal;
    const CanonicalStringHash hash;
    EXPECT_TRUE(equal("abc", "abc"));
    EXPECT_FALSE(equal("abc", "abd"));
    EXPECT_FALSE(equal("\xff", "\xfe"));  // both would decode to U+FFFD
    EXPECT_EQ(hash("abc", 3), Hash<std::string>{}("abc", 3));
    EXPECT_EQ(hash("\u212b", 3), hash("\u00c5", 3));  // ANGSTROM SIGN ~ A WITH RING
}

}  // namespace
}  // namespace ordered
