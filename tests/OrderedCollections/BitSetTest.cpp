#include "OrderedCollections/_Utilities/BitSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace ordered::detail {
namespace {

TEST(BitSet, InsertAllSetsWholeWordsThenLowBits) {
    withTemporaryBitSet(2, [](BitSet& bits) {
        bits.insertAll(0);
        EXPECT_TRUE(bits.isEmpty());
        bits.insertAll(64);
        EXPECT_EQ(bits.count(), 64u);
        EXPECT_FALSE(bits.contains(64));
        bits.insertAll(65);
        EXPECT_TRUE(bits.contains(64));
        EXPECT_FALSE(bits.contains(65));
    });
}

TEST(BitSet, MembersBeyondTheWordsAreAbsent) {
    withTemporaryBitSet(1, [](BitSet& bits) {
        EXPECT_FALSE(bits.contains(5000));
        EXPECT_FALSE(bits.remove(5000));
        EXPECT_TRUE(bits.insert(3));
        EXPECT_FALSE(bits.insert(3));
        EXPECT_TRUE(bits.remove(3));
        EXPECT_FALSE(bits.remove(3));
    });
}

TEST(BitSet, IteratesInAscendingOrder) {
    withTemporaryBitSet(3, [](BitSet& bits) {
        for (std::size_t m : {130, 3, 64}) bits.insert(m);
        std::vector<std::size_t> members;
        bits.forEach([&](std::size_t m) { members.push_back(m); });
        EXPECT_EQ(members, (std::vector<std::size_t>{3, 64, 130}));
    });
}

TEST(BitSet, TemporaryWordsAreZeroedOnStackAndHeap) {
    int calls = 0;
    withTemporaryBitSet(0, [&](BitSet& bits) {
        ++calls;
        EXPECT_TRUE(bits.isEmpty());
    });
    EXPECT_EQ(calls, 1);
    for (std::size_t words : {128u, 129u, 1000u}) {
        // Dirty the stack first so that a missing clear would show.
        withTemporaryBitSet(128, [](BitSet& bits) { bits.insertAll(bits.capacity()); });
        const std::size_t count = withTemporaryBitSet(words, [](BitSet& bits) { return bits.count(); });
        EXPECT_EQ(count, 0u) << words;
    }
}

}  // namespace
}  // namespace ordered::detail
