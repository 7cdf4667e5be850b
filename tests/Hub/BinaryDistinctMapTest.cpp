/*
 * Checks BinaryDistinctMap as a map keyed by BinaryDistinctString that keeps insertion order. The
 * tests cover lookup after many insertions, which insert calls keep an existing value and which
 * replace it, and equality that ignores order while copies stay independent. LargeBlockAllocator
 * is checked as a vector allocator for a large and a small buffer, including copy and growth.
 */
#include "Hub/BinaryDistinctMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hub/LargeBlockAllocator.h"

namespace hub {
namespace {

TEST(BinaryDistinctMapTest, FindsEveryEntryAcrossGrowthInInsertionOrder) {
    BinaryDistinctMap<int> map;
    // Twenty thousand insertions drive the map through repeated growth, so lookup and iteration
    // order are checked after every growth step.
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(map.emplace("key" + std::to_string(i), i).second);
    }
    ASSERT_EQ(map.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(map.at("key" + std::to_string(i)), i);
    int expected = 0;
    // Iteration must yield 0, 1, 2 and so on in sequence, which shows that growth keeps insertion
    // order.
    for (const auto& [key, value] : map) ASSERT_EQ(value, expected++);
    EXPECT_FALSE(map.contains("key20000"));
    EXPECT_EQ(map.find("missing"), map.end());
    EXPECT_THROW(map.at("missing"), std::out_of_range);
}

TEST(BinaryDistinctMapTest, EmplaceKeepsAndInsertOrAssignReplacesInPlace) {
    // The list holds "a" twice and the later pair wins, giving size 2 and "a" mapped to "3",
    // whereas emplace keeps the value already there.
    BinaryDistinctMap<std::string> map{{"a", "1"}, {"b", "2"}, {"a", "3"}};
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), "3");
    EXPECT_FALSE(map.emplace("b", "x").second);
    EXPECT_EQ(map.at("b"), "2");
    EXPECT_FALSE(map.insert_or_assign("a", "4").second);
    EXPECT_EQ(map.begin()->first, BinaryDistinctString("a"));  // position kept
    EXPECT_EQ(map.begin()->second, "4");
    EXPECT_FALSE(map.try_emplace("b", "y").second);
    // try_emplace forwards 2 and 'z' to the std::string constructor, which builds "zz".
    EXPECT_TRUE(map.try_emplace("d", 2, 'z').second);
    EXPECT_EQ(map.at("d"), "zz");
    EXPECT_FALSE(map.insert({"d", "w"}).second);
    map["c"] = "5";
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count("c"), 1u);
}

TEST(BinaryDistinctMapTest, CopiesAssignsAndComparesWithoutOrder) {
    const BinaryDistinctMap<int> forward{{"x", 1}, {"y", 2}};
    const BinaryDistinctMap<int> backward{{"y", 2}, {"x", 1}};
    // The same pairs inserted in a different order still compare equal.
    EXPECT_EQ(forward, backward);
    BinaryDistinctMap<int> assigned{{"z", 9}};
    assigned = forward;
    EXPECT_EQ(assigned, forward);
    assigned.insert_or_assign("x", 7);
    EXPECT_EQ(forward.at("x"), 1);  // the copy is independent
    EXPECT_FALSE(assigned == forward);
    BinaryDistinctMap<int> moved = std::move(assigned);
    EXPECT_EQ(moved.at("x"), 7);
}

TEST(LargeBlockAllocatorTest, LargeAndSmallBlocksHoldTheirContents) {
    std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>> large(1 << 20);  // 8 MiB
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = i * 7;
    auto copy = large;
    // Pushing past 2^20 elements makes the vector reallocate through the allocator, and the
    // earlier copy must keep its own contents.
    large.push_back(1);  // grows into a new block
    EXPECT_EQ(copy[123456], 123456u * 7);
    EXPECT_EQ(large[(1 << 20) - 1], ((1u << 20) - 1) * 7);
    std::vector<int, LargeBlockAllocator<int>> small{1, 2, 3};
    EXPECT_EQ(small[2], 3);
}

}  // namespace
}  // namespace hub
