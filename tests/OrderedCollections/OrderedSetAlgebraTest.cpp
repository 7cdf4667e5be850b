/*
 * Checks that the set-algebra operations and subset predicates of OrderedSet give the same results
 * with and without a hash table. Each test runs twice: once on sets small enough to be searched
 * linearly, and once on sets forced to carry a table. Operands are either another IntSet or a
 * plain vector that may repeat values. CountingSequence records how many elements an operation
 * actually reads.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrderedCollections/OrderedSet.h"

namespace ordered {
namespace {

using IntSet = OrderedSet<int>;
using Ints = std::vector<int>;

// A sequence that counts how far it was read.
struct CountingSequence {
    Ints values;
    // Counts dereferences, not increments, so it measures how many elements were consumed; it is
    // mutable so that const iteration can update it.
    mutable int reads = 0;
    struct Iterator {
        const CountingSequence* owner;
        std::size_t index;
        using value_type = int;
        using difference_type = std::ptrdiff_t;
        int operator*() const {
            ++owner->reads;
            return owner->values[index];
        }
        Iterator& operator++() {
            ++index;
            return *this;
        }
        void operator++(int) { ++index; }
        // Compares only the index, so an iterator from begin() reaches end() after values.size()
        // increments.
        bool operator==(const Iterator& other) const { return index == other.index; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, values.size()}; }
};

// Small sets are searched linearly, large ones through the table; every
// algebra result must be the same for both.
IntSet withTable(std::initializer_list<int> values) {
    // The persistent minimum capacity of 40 keeps a table even for a three-member set, which is
    // the hashed case of every test.
    IntSet set = IntSet::withMinimumCapacity(40, true);
    for (int v : values) set.append(v);
    return set;
}

class OrderedSetAlgebra : public ::testing::TestWithParam<bool> {
protected:
    IntSet make(std::initializer_list<int> values) const { return GetParam() ? withTable(values) : IntSet(values); }
};

TEST_P(OrderedSetAlgebra, ProducingOperationsKeepTheirOrder) {
    const IntSet set = make({1, 2, 3});
    // Survivors keep the receiver's order and new members follow in operand order; the repeated 4
    // in the second operand is added once.
    EXPECT_EQ(set.unionWith(IntSet({3, 4, 2, 5})).elements(), (Ints{1, 2, 3, 4, 5}));
    EXPECT_EQ(set.unionWith(Ints{4, 4, 1}).elements(), (Ints{1, 2, 3, 4}));
    EXPECT_EQ(set.intersection(IntSet({3, 1})).elements(), (Ints{1, 3}));
    EXPECT_EQ(set.intersection(Ints{3, 3, 1}).elements(), (Ints{1, 3}));
    EXPECT_EQ(set.subtracting(Ints{2}).elements(), (Ints{1, 3}));
    EXPECT_EQ(set.subtracting(Ints{}), set);
    // Members only in the receiver come first (1, 2), then the operand's new members in its order
    // (4, 5); 3 drops out.
    EXPECT_EQ(set.symmetricDifference(IntSet({4, 3, 5})).elements(), (Ints{1, 2, 4, 5}));
    EXPECT_EQ(set.symmetricDifference(Ints{4, 4, 3}).elements(), (Ints{1, 2, 4}));
    IntSet mutated = set;
    mutated.formUnion(Ints{9});
    mutated.subtract(Ints{1});
    mutated.formIntersection(IntSet({9, 2, 7}));
    mutated.formSymmetricDifference(Ints{2, 8});
    // Trace: 1,2,3 plus 9 gives 1,2,3,9; removing 1 gives 2,3,9; intersecting keeps the receiver's
    // order, 2,9; the symmetric difference with 2,8 removes 2 and appends 8.
    EXPECT_EQ(mutated.elements(), (Ints{9, 8}));
}

TEST_P(OrderedSetAlgebra, SubtractionStopsReadingOnceEmpty) {
    const IntSet set = make({1, 2});
    const CountingSequence sequence{{2, 1, 5, 6, 7}};
    EXPECT_TRUE(set.subtracting(sequence).isEmpty());
    // Reading 2 and then 1 empties the set, so the remaining three values are never dereferenced.
    EXPECT_EQ(sequence.reads, 2);
}

TEST_P(OrderedSetAlgebra, Predicates) {
    const IntSet empty = make({});
    EXPECT_TRUE(empty.isSubsetOf(Ints{}));
    EXPECT_TRUE(empty.isStrictSubsetOf(Ints{1}));
    // A strict subset needs the other side to hold a member outside the set, so empty versus empty
    // is false.
    EXPECT_FALSE(empty.isStrictSubsetOf(Ints{}));
    EXPECT_FALSE(empty.isStrictSupersetOf(Ints{}));
    EXPECT_TRUE(make({1, 2}).isDisjointWith(Ints{}));
    EXPECT_TRUE(make({1, 2}).isDisjointWith(IntSet()));

    EXPECT_TRUE(make({1}).isSubsetOf(Ints{1, 1}));
    // Duplicates in a sequence collapse, so {1, 1} has one distinct member and equals {1}.
    EXPECT_FALSE(make({1}).isStrictSubsetOf(Ints{1, 1}));
    EXPECT_TRUE(make({1}).isStrictSubsetOf(Ints{1, 2}));
    EXPECT_FALSE(make({1, 3}).isSubsetOf(IntSet({1, 2})));
    EXPECT_TRUE(make({1, 2}).isEqualSet(Ints{2, 1, 1}));
    EXPECT_FALSE(make({1, 2}).isEqualSet(Ints{2, 1, 3}));
    EXPECT_TRUE(make({1, 2}).isEqualSet(IntSet({2, 1})));
    // operator== compares order, unlike isEqualSet.
    EXPECT_NE(make({1, 2}), make({2, 1}));

    const IntSet three = make({1, 2, 3});
    EXPECT_TRUE(three.isStrictSupersetOf(Ints{2, 2}));
    EXPECT_FALSE(three.isStrictSupersetOf(Ints{1, 2, 3}));
    EXPECT_FALSE(three.isStrictSupersetOf(Ints{1, 4}));
    EXPECT_TRUE(three.isStrictSupersetOf(IntSet({3})));
    EXPECT_TRUE(three.isSupersetOf(Ints{3, 3, 1}));
    EXPECT_FALSE(three.isSupersetOf(IntSet({3, 4})));
    EXPECT_FALSE(three.isDisjointWith(IntSet({9, 8, 7, 3})));
    EXPECT_TRUE(three.isDisjointWith(Ints{9, 8}));
}

// Runs every test once with false, the linear case, and once with true, the hashed case.
INSTANTIATE_TEST_SUITE_P(TableOrNot, OrderedSetAlgebra, ::testing::Bool());

}  // namespace
}  // namespace ordered
