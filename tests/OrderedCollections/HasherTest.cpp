#include "OrderedCollections/Hasher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ordered {
namespace {

TEST(Hash, EqualValuesHashEquallyAndSeedsChangeHashes) {
    const Hash<std::string> hash;
    EXPECT_EQ(hash(std::string("template"), 7), hash(std::string("template"), 7));
    EXPECT_EQ(hash(std::string("template"), 7), StringHash{}(std::string_view("template"), 7));
    EXPECT_NE(hash(std::string("template"), 7), hash(std::string("template"), 8));
    EXPECT_EQ(Hash<double>{}(0.0, 3), Hash<double>{}(-0.0, 3));
}

// Low bits pick the bucket: short keys that differ in one character must
// spread over the buckets of a small table.
TEST(Hash, ShortKeysSpreadOverLowBits) {
    for (int length : {1, 3, 8, 17, 60}) {
        std::set<std::uint64_t> buckets;
        for (int i = 0; i < 256; ++i) {
            std::string key(static_cast<std::size_t>(length), 'k');
            key[static_cast<std::size_t>(i) % key.size()] = static_cast<char>(i);
            key += std::to_string(i);
            buckets.insert(Hash<std::string>{}(key, 99) & 63);
        }
        EXPECT_GT(buckets.size(), 50u) << length;
    }
    std::set<std::uint64_t> buckets;
    for (std::uint64_t i = 0; i < 256; ++i) buckets.insert(Hash<std::uint64_t>{}(i << 20, 5) & 63);
    EXPECT_GT(buckets.size(), 50u);
}

// Short text is read as two overlapping words: every byte of every length
// must reach the hash, and strings that agree byte for byte on the words read
// (zero padding, repeated bytes) must still differ by length.
TEST(Hash, EveryByteAndTheLengthReachShortTextHashes) {
    const StringHash hash;
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string base(length, '\0');
        const std::uint64_t baseHash = hash(base, 11);
        for (std::size_t i = 0; i < length; ++i) {
            std::string changed = base;
            changed[i] = '\x01';
            EXPECT_NE(hash(changed, 11), baseHash) << length << " " << i;
        }
    }
    std::set<std::uint64_t> byLength;
    for (std::size_t length = 0; length <= 40; ++length) {
        byLength.insert(hash(std::string(length, '\0'), 0));
        byLength.insert(hash(std::string(length, 'a'), 0));
    }
    EXPECT_EQ(byLength.size(), 81u);  // "" is counted once
}

struct Point {
    int x;
    int y;
};
void hashInto(Hasher& hasher, const Point& p) {
    hasher.combine(p.x);
    hasher.combine(p.y);
}

TEST(Hasher, StreamsPartsInOrder) {
    EXPECT_EQ(Hash<Point>{}(Point{1, 2}, 4), Hash<Point>{}(Point{1, 2}, 4));
    EXPECT_NE(Hash<Point>{}(Point{1, 2}, 4), Hash<Point>{}(Point{2, 1}, 4));
    Hasher a(1);
    Hasher b(1);
    a.combine(std::string("ab"));
    a.combine(std::string("c"));
    b.combine(std::string("a"));
    b.combine(std::string("bc"));
    EXPECT_NE(a.finalize(), b.finalize());
}

}  // namespace
}  // namespace ordered

namespace ordered {
namespace {

// The text equality reads words at both ends of short keys: a difference at
// any position of any length must still be seen.
TEST(StringEqual, SeesEveryDifferingPosition) {
    const StringEqual equal;
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string a(length, 'x');
        EXPECT_TRUE(equal(a, std::string(length, 'x')));
        EXPECT_FALSE(equal(a, a + "x"));
        for (std::size_t i = 0; i < length; ++i) {
            std::string b = a;
            b[i] = 'y';
            EXPECT_FALSE(equal(a, b)) << length << " " << i;
        }
    }
}

}  // namespace
}  // namespace ordered
