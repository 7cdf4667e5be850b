/*
 * Unit tests for OrderedSet's index lifecycle, insertion, removal, reordering, lookups, views,
 * JSON coding and diffing. The lifecycle tests read internals() to show when the hash table
 * appears, grows, shrinks or is dropped. From the expectations, scale s means 2^s buckets, scale 5
 * holds up to 24 members and scale 6 up to 48, and no table is kept at 15 members or fewer unless
 * reserved. Other tests check that firstIndex agrees with position after each change, and that
 * operations keep the set consistent when a comparator or predicate throws.
 */
#include "OrderedCollections/OrderedSet.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrderedCollections/JSONCoding.h"
#include "tests/support/ExpectThrown.h"

namespace ordered {
namespace {

using IntSet = OrderedSet<int>;

// Builds lower..<upper by appending, so a set of 16 or more members has a table.
IntSet range(int lower, int upper) {
    IntSet set;
    for (int i = lower; i < upper; ++i) set.append(i);
    return set;
}

std::vector<int> members(const IntSet& set) { return set.elements(); }

// At 15 members there are no buckets; the 16th creates scale 5 (32 buckets, capacity 24), and the
// 25th exceeds that capacity and moves to scale 6.
TEST(OrderedSetLifecycle, TableAppearsAt16AndGrowsAt25) {
    IntSet set = range(0, 15);
    EXPECT_EQ(set.internals().scale, 0);
    EXPECT_EQ(set.internals().capacity, 15u);
    EXPECT_TRUE(set.hashTableContents().empty());
    set.append(15);
    EXPECT_EQ(set.internals().scale, 5);
    EXPECT_EQ(set.internals().capacity, 24u);
    EXPECT_EQ(set.hashTableContents().size(), 32u);
    for (int i = 16; i < 24; ++i) set.append(i);
    EXPECT_EQ(set.internals().scale, 5);
    set.append(24);
    EXPECT_EQ(set.internals().scale, 6);
}

TEST(OrderedSetLifecycle, RemovalsShrinkAndDropTheTable) {
    IntSet set = range(0, 17);
    // 40 exceeds scale 6's capacity of 48? No, it fits within it, while scale 5's capacity of 24
    // is too small.
    set.reserveCapacity(40);  // scale 6, not persistent
    ASSERT_EQ(set.internals().scale, 6);
    set.remove(3);  // 16 left: not below the minimum capacity 16
    EXPECT_EQ(set.internals().scale, 6);
    set.remove(4);  // 15 left: dropped
    EXPECT_EQ(set.internals().scale, 0);
    EXPECT_EQ(set.count(), 15u);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(set.contains(i), i != 3 && i != 4) << i;
    }
}

TEST(OrderedSetLifecycle, PersistentReservationSurvivesEmptying) {
    IntSet set = IntSet::withMinimumCapacity(100, true);
    // 100 exceeds scale 7's capacity of 96, so scale 8 is needed; a persistent reservation reports
    // a minimum capacity of 0, so removals never drop it.
    EXPECT_EQ(set.internals().scale, 8);
    EXPECT_EQ(set.internals().reservedScale, 8);
    EXPECT_EQ(set.internals().minimumCapacity, 0u);
    for (int i = 0; i < 30; ++i) set.append(i);
    while (!set.isEmpty()) set.removeFirst();
    EXPECT_EQ(set.internals().scale, 8);
    // A persistent reservation of 15 or fewer clears the earlier one.
    set.reserveCapacity(10, true);
    // Reserving 10 fits without a table, and the persistent flag replaces the earlier scale-8
    // reservation.
    EXPECT_EQ(set.internals().scale, 0);
}

TEST(OrderedSetLifecycle, ReserveZeroShrinksToTheCount) {
    IntSet set = range(0, 20);
    set.reserveCapacity(90);
    ASSERT_EQ(set.internals().scale, 7);
    set.reserveCapacity(0);
    // A reservation of 0 shrinks the table to the smallest scale that holds the count: 20 fits
    // scale 5.
    EXPECT_EQ(set.internals().scale, 5);
    IntSet small = range(0, 10);
    small.reserveCapacity(50);
    // 50 exceeds scale 6's capacity of 48, so scale 7 is used even for 10 members.
    EXPECT_EQ(small.internals().scale, 7);
    small.reserveCapacity(0);
    // With only 10 members the shrunk set needs no table at all.
    EXPECT_EQ(small.internals().scale, 0);
}

TEST(OrderedSetLifecycle, ConstructionFromLargerInputKeepsItsTable) {
    std::vector<int> input(20, 7);
    input[0] = 1;
    // The table is sized from the 20 input values, not from the 2 distinct members kept, so scale
    // 5 remains.
    const IntSet set(input);  // 20 elements, 2 distinct
    EXPECT_EQ(members(set), (std::vector<int>{1, 7}));
    EXPECT_EQ(set.internals().scale, 5);
    EXPECT_EQ(IntSet({1}).internals().scale, 0);
    EXPECT_EQ(IntSet().internals().scale, 0);
    EXPECT_EQ(members(IntSet({1, 2, 1, 3})), (std::vector<int>{1, 2, 3}));
}

TEST(OrderedSetLifecycle, RemoveAllKeepsOrDropsTheTable) {
    IntSet set = range(0, 50);
    set.reserveCapacity(90);
    // Passing true keeps the scale-7 table for reuse; the following append must still index from
    // offset 0.
    set.removeAll(true);
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.internals().scale, 7);
    set.append(5);
    EXPECT_EQ(set.firstIndex(5), 0u);
    set.removeAll();
    EXPECT_EQ(set.internals().scale, 0);
}

TEST(OrderedSetLifecycle, RangeRemovalInPlaceOrRebuilt) {
    IntSet set = range(0, 40);
    ASSERT_EQ(set.internals().scale, 6);
    IntSet inPlace = set;
    // 40 members use scale 6; the range removal stays in place only while more than half remain,
    // and 30 is more than 20.
    inPlace.removeSubrange(0, 10);  // 30 remain: more than 20, not below 16
    EXPECT_EQ(inPlace.internals().scale, 6);
    EXPECT_EQ(inPlace.firstIndex(10), 0u);
    EXPECT_EQ(inPlace.firstIndex(39), 29u);
    IntSet rebuilt = set;
    // 20 left is not more than half of 40, so the index is rebuilt at the smallest fitting scale,
    // 5.
    rebuilt.removeSubrange(0, 20);
    EXPECT_EQ(rebuilt.internals().scale, 5);
    IntSet unchanged = set;
    unchanged.removeFirst(0);
    unchanged.removeSubrange(3, 3);
    // Empty removals must change neither the members nor the order.
    EXPECT_EQ(unchanged, set);
}

TEST(OrderedSetLifecycle, RemoveAllWhereAndReverseAlwaysRebuild) {
    IntSet set = range(0, 20);
    set.reserveCapacity(100);
    ASSERT_EQ(set.internals().scale, 8);
    set.removeAllWhere([](int) { return false; });
    // Removing nothing still rebuilds, dropping the reserved scale 8 to the 20-member fit, scale
    // 5.
    EXPECT_EQ(set.internals().scale, 5);
    IntSet small = range(0, 10);
    small.reverse();
    // 10 members have no table, and the reversed order must still be found by linear search.
    EXPECT_EQ(small.internals().scale, 0);
    EXPECT_EQ(small.firstIndex(9), 0u);
}

// Front insertions and removals renumber every stored offset by moving the
// bias; insertions and removals at the end leave it alone.
TEST(OrderedSetLifecycle, FrontChangesMoveTheBias) {
    IntSet set = range(0, 20);
    // Stored bucket values appear to be offsets shifted by the bias modulo 2^s - 1 (31 at scale
    // 5).
    ASSERT_EQ(set.internals().bias, 0);
    set.insert(100, 0);
    EXPECT_EQ(set.internals().bias, 1);
    set.insert(101, 0);
    EXPECT_EQ(set.internals().bias, 2);
    set.append(102);
    set.removeLast();
    // An append followed by removeLast touches only the last offset, so the bias stays 2.
    EXPECT_EQ(set.internals().bias, 2);
    set.removeFirst();
    EXPECT_EQ(set.internals().bias, 1);
    set.removeFirst(1);
    EXPECT_EQ(set.internals().bias, 0);
    set.removeFirst();  // below zero wraps to 2^s - 2
    EXPECT_EQ(set.internals().bias, 30);
    // After the net removal of one front member, every lookup must be shifted down by one through
    // the wrapped bias.
    for (int i = 1; i < 20; ++i) EXPECT_EQ(set.firstIndex(i), static_cast<std::size_t>(i - 1));
}

TEST(OrderedSetLayout, WithLayoutBuildsTheRequestedTable) {
    // Scale 0 asks for no table.
    const IntSet none = IntSet::withLayout(0, 0, {1, 2, 3});
    EXPECT_TRUE(none.hashTableContents().empty());
    // Scale 5 with bias 3 gives 32 buckets, of which exactly the 3 members occupy slots.
    const IntSet biased = IntSet::withLayout(5, 3, {1, 2, 3});
    EXPECT_EQ(biased.internals().scale, 5);
    EXPECT_EQ(biased.internals().bias, 3);
    const auto contents = biased.hashTableContents();
    EXPECT_EQ(contents.size(), 32u);
    EXPECT_EQ(std::count_if(contents.begin(), contents.end(), [](auto v) { return v.has_value(); }), 3);
    for (int v : {1, 2, 3}) EXPECT_EQ(biased.firstIndex(v), static_cast<std::size_t>(v - 1));
    // Scale 3 is below the smallest table scale, 5, and bias 31 equals 2^5 - 1, which is outside
    // the allowed range 0..30; both must abort.
    EXPECT_DEATH(IntSet::withLayout(3, 0, {1}), "");
    EXPECT_DEATH(IntSet::withLayout(5, 31, {1}), "");
}

TEST(OrderedSetInsertion, AppendAndInsertResults) {
    IntSet set{1, 2};
    // For an existing member, the result reports inserted false and the member's current index.
    EXPECT_EQ(set.append(1), (InsertionResult{false, 0}));
    EXPECT_EQ(set.insert(9, 0), (InsertionResult{true, 0}));
    EXPECT_EQ(members(set), (std::vector<int>{9, 1, 2}));
    // Inserting an existing member does not move it; 2 stays at index 2.
    EXPECT_EQ(set.insert(2, 0), (InsertionResult{false, 2}));
    // Index 3 equals the count, so this is an insertion at the end; 5 is past the end and aborts.
    EXPECT_EQ(set.insert(7, 3), (InsertionResult{true, 3}));
    EXPECT_DEATH(set.insert(8, 5), "insertion index out of range");
}

// Members that compare equal but carry a payload show which one is stored.
struct Tagged {
    int id;
    std::string tag;
    // Equality and TaggedHash both use only id, so members with different tags count as the same
    // member.
    bool operator==(const Tagged& other) const { return id == other.id; }
};
struct TaggedHash {
    std::uint64_t operator()(const Tagged& t, std::uint64_t seed) const { return Hash<int>{}(t.id, seed); }
};
using TaggedSet = OrderedSet<Tagged, TaggedHash>;

TEST(OrderedSetInsertion, UpdateReplacesOnlyEqualMembers) {
    TaggedSet set{{1, "old"}, {2, "b"}};
    // A plain append keeps the stored member; only the update calls replace it.
    EXPECT_FALSE(set.append({1, "new"}).inserted);
    EXPECT_EQ(set[0].tag, "old");
    const auto replaced = set.updateOrAppend({1, "new"});
    ASSERT_TRUE(replaced);
    // updateOrAppend returns the replaced member, here the one tagged "old".
    EXPECT_EQ(replaced->tag, "old");
    EXPECT_EQ(set[0].tag, "new");
    const auto result = set.updateOrInsert({2, "newer"}, 0);
    EXPECT_EQ(result.originalMember->tag, "b");
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(set.update({1, "third"}, 0).tag, "new");
    // update aborts unless the given member equals the one at that index.
    EXPECT_DEATH(set.update({5, "x"}, 0), "must equal");
}

TEST(OrderedSetInsertion, SixteenthMemberInsertedAtFrontCreatesTable) {
    IntSet set = range(1, 16);
    // The front insertion is also the 16th member, so the table is created and the existing
    // members shift to offsets 1..15.
    set.insert(0, 0);
    EXPECT_EQ(set.internals().scale, 5);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(set.firstIndex(i), static_cast<std::size_t>(i));
}

TEST(OrderedSetRemoval, PreconditionsStop) {
    IntSet empty;
    EXPECT_DEATH(empty.removeFirst(), "empty");
    EXPECT_DEATH(empty.removeLast(), "empty");
    IntSet set{1, 2};
    // Removing 3 from a two-member set is out of range.
    EXPECT_DEATH(set.removeFirst(3), "");
    EXPECT_DEATH(set.removeAt(2), "out of range");
    EXPECT_DEATH((void)set[2], "out of range");
}

TEST(OrderedSetReordering, PartitionSwapsThroughTheTable) {
    // The minimum capacity of 16 gives a table to a six-member set, so the partition's swaps also
    // update the bucket offsets.
    IntSet set = IntSet::withMinimumCapacity(16);
    for (int i = 1; i <= 6; ++i) set.append(i);
    const std::size_t pivot = set.partition([](int v) { return v % 2 == 0; });
    EXPECT_EQ(pivot, 3u);
    // Even members go to the back by swapping from both ends: 2 at index 1 swaps with 5 at index
    // 4. 4 stays at index 3. The pivot is 3, the first index holding an even member.
    EXPECT_EQ(members(set), (std::vector<int>{1, 5, 3, 4, 2, 6}));
    for (std::size_t i = 0; i < set.count(); ++i) EXPECT_EQ(set.firstIndex(set[i]), i);
}

TEST(OrderedSetReordering, SwapSortReverse) {
    IntSet set = range(0, 30);
    // Swapping an index with itself must be a no-op.
    set.swapAt(2, 2);
    set.swapAt(0, 1);
    EXPECT_EQ(set.firstIndex(1), 0u);
    EXPECT_EQ(set.firstIndex(0), 1u);
    set.sort([](int a, int b) { return a > b; });
    // Sorting keeps the scale-6 table and renumbers its offsets.
    EXPECT_EQ(set.internals().scale, 6);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(set.firstIndex(i), static_cast<std::size_t>(29 - i));
    set.reverse();
    for (int i = 0; i < 30; ++i) EXPECT_EQ(set.firstIndex(i), static_cast<std::size_t>(i));
}

TEST(OrderedSetReordering, ThrowingComparatorLeavesTheSetUnchanged) {
    IntSet set = range(0, 40);
    set.shuffle();
    const IntSet before = set;
    int calls = 0;
    // The comparator throws on its 50th call, in the middle of the sort.
    EXPECT_THROW(set.sort([&](int a, int b) {
        if (++calls == 50) throw std::runtime_error("comparator");
        return a < b;
    }),
                 std::runtime_error);
    // The set and its index must equal the shuffled snapshot, as though the sort never ran.
    EXPECT_EQ(set, before);
    for (std::size_t i = 0; i < set.count(); ++i) EXPECT_EQ(set.firstIndex(set[i]), i);
}

TEST(OrderedSetReordering, ThrowingPredicateKeepsSetConsistent) {
    IntSet set = range(0, 40);
    int calls = 0;
    EXPECT_THROW(set.partition([&](int v) {
        if (++calls == 20) throw std::runtime_error("predicate");
        return v % 3 == 0;
    }),
                 std::runtime_error);
    // A throwing partition may leave any order, so only the agreement between index and position
    // is checked.
    for (std::size_t i = 0; i < set.count(); ++i) EXPECT_EQ(set.firstIndex(set[i]), i);
    calls = 0;
    const IntSet before = set;
    EXPECT_THROW(set.removeAllWhere([&](int) -> bool {
        if (++calls == 10) throw std::runtime_error("predicate");
        return true;
    }),
                 std::runtime_error);
    // removeAllWhere must remove nothing when the predicate throws partway through.
    EXPECT_EQ(set, before);
}

TEST(OrderedSetReading, FilterLookupsAndEquality) {
    const IntSet set = range(0, 20);
    EXPECT_EQ(set.filter([](int) { return true; }), set);
    const IntSet none = set.filter([](int) { return false; });
    EXPECT_TRUE(none.isEmpty());
    // An empty filter result has no table, even though the source had one.
    EXPECT_EQ(none.internals().scale, 0);
    EXPECT_EQ(members(set.filter([](int v) { return v % 5 == 0; })), (std::vector<int>{0, 5, 10, 15}));
    // Members are unique, so the last and first index of a member coincide.
    EXPECT_EQ(set.lastIndex(7), set.firstIndex(7));
    EXPECT_FALSE(set.firstIndex(99));
    EXPECT_FALSE(IntSet({1}).lastIndex(99));
    EXPECT_NE(IntSet({1, 2}), IntSet({2, 1}));
    // Equal sets with the same seed must give equal hashes.
    EXPECT_EQ(Hash<IntSet>{}(IntSet({1, 2}), 3), Hash<IntSet>{}(IntSet({1, 2}), 3));
    IntSet assigned;
    // setElements drops duplicates, keeping the first occurrence.
    assigned.setElements({1, 1, 2});
    EXPECT_EQ(members(assigned), (std::vector<int>{1, 2}));
}

TEST(OrderedSetReading, StringMembersAndTransparentLookup) {
    OrderedSet<std::string> set{"b", "a"};
    // A string literal is looked up without first building a std::string.
    EXPECT_TRUE(set.contains("a"));
    EXPECT_EQ(set.firstIndex(std::string("b")), 0u);
    EXPECT_EQ(set.description(), "[\"b\", \"a\"]");
    EXPECT_EQ(IntSet().description(), "[]");
    EXPECT_EQ(IntSet({1, 2}).description(), "[1, 2]");
}

TEST(OrderedSetViews, SliceSharesPositions) {
    const OrderedSet<char> set{'a', 'b', 'c', 'd'};
    // Slice 1..<3 keeps the parent's indices: it holds 'b' at 1 and 'c' at 2.
    const auto slice = set.slice(1, 3);
    EXPECT_EQ(slice.count(), 2u);
    EXPECT_EQ(slice.startIndex(), 1u);
    EXPECT_EQ(slice[1], 'b');
    EXPECT_EQ(slice.firstIndex('b'), 1u);
    EXPECT_FALSE(slice.firstIndex('a'));
    EXPECT_FALSE(slice.contains('d'));
    const OrderedSet<char> other{'b', 'c'};
    // Slice equality compares the members, not the start index.
    EXPECT_EQ(slice, other.slice(0, 2));
    EXPECT_EQ(OrderedSet<char>(slice), other);
    // Index 3 lies outside the slice's range 1..<3.
    EXPECT_DEATH((void)slice[3], "out of range");
}

TEST(OrderedSetViews, UnorderedViewIgnoresOrder) {
    // The unordered view compares and hashes as a set, ignoring order.
    EXPECT_EQ(IntSet({1, 2}).unordered(), IntSet({2, 1}).unordered());
    EXPECT_EQ(Hash<IntSet::UnorderedView>{}(IntSet({1, 2}).unordered(), 9),
              Hash<IntSet::UnorderedView>{}(IntSet({2, 1}).unordered(), 9));
    EXPECT_FALSE(IntSet({1, 2}).unordered() == IntSet({1, 3}).unordered());
    auto view = IntSet({1, 2, 3}).unordered();
    EXPECT_EQ(members(view.unionWith(IntSet({3, 4}).unordered()).base()), (std::vector<int>{1, 2, 3, 4}));
    // Inserting an existing member reports false along with the stored member.
    const auto [inserted, member] = view.insert(2);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(member, 2);
}

TEST(OrderedSetCoding, JsonArrayRoundTripAndDuplicateMessage) {
    const IntSet set{3, 1, 2};
    const nlohmann::json json = set;
    EXPECT_EQ(json.dump(), "[3,1,2]");
    EXPECT_EQ(json.get<IntSet>(), set);
    EXPECT_TRUE(nlohmann::json::array().get<IntSet>().isEmpty());
    std::vector<int> twenty(20);
    std::iota(twenty.begin(), twenty.end(), 0);
    // A decoded array of 20 values builds a scale-5 table.
    EXPECT_EQ(nlohmann::json(twenty).get<IntSet>().internals().scale, 5);
    // The offset is the array position of the first repeated value: the second 1 is at 2, and the
    // second 4 at 17.
    for (const auto& [text, offset] : std::vector<std::pair<std::string, int>>{{"[1,2,1]", 2}, {"[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,4]", 17}}) {
        testsupport::expectThrown<DecodingError>([&, &text = text] {
            (void)nlohmann::json::parse(text).get<IntSet>();
        }, [&, &offset = offset](const DecodingError& error) {
            EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted);
            EXPECT_EQ(std::string(error.what()),
                      "Decoded elements aren't unique (first duplicate at offset " + std::to_string(offset) + ")");
        }, text);
    }
    // A JSON object is rejected as a type error, not as corrupted data.
    EXPECT_THROW((void)nlohmann::json::parse("{}").get<IntSet>(), nlohmann::json::type_error);
}

TEST(OrderedSetDifference, RemovalOnlyAndMoves) {
    using CharSet = OrderedSet<char>;
    using C = Change<char>;
    // x.difference(y) lists the changes that turn y into x; here 'b' is removed from offset 1.
    EXPECT_EQ(CharSet({'a', 'c'}).difference(CharSet({'a', 'b', 'c'})),
              (std::vector<C>{{C::Kind::removal, 1, 'b', std::nullopt}}));
    const CharSet source{'a', 'b', 'c'};
    const CharSet target{'b', 'c', 'a'};
    const auto changes = target.difference(source);
    // The last field links a moved member's removal to its insertion: 'a' leaves offset 0 and
    // enters at 2, and each side names the other's offset.
    EXPECT_EQ(changes, (std::vector<C>{{C::Kind::removal, 0, 'a', 2},
                                       {C::Kind::removal, 1, 'b', 0},
                                       {C::Kind::insertion, 0, 'b', 1},
                                       {C::Kind::insertion, 2, 'a', 0}}));
    EXPECT_EQ(source.applying(changes), target);
    EXPECT_TRUE(source.difference(source).empty());
    // Inserting 'a', which is already present, makes applying return an empty result.
    EXPECT_FALSE(CharSet({'a', 'b'}).applying({{C::Kind::insertion, 0, 'a', std::nullopt}}));
}

}  // namespace
}  // namespace ordered
