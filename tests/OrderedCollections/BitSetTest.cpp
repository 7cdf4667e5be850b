/*
 * Checks BitSet, a set of small non-negative integers kept in 64-bit words that the set does not
 * own, together with its Word and Index helpers. Tests get a set in one of two ways: OwnedBits
 * keeps a vector of words and hands out BitSet views over it, and withTemporaryBitSet or
 * withTemporaryBitSetFor pass a zeroed set to a callback and return the callback's result.
 * Membership, positions (an Index that steps from member to member up to an end equal to the
 * capacity) and distances counted in members are checked against hand-worked rows, and in one test
 * against a sorted list built from random words. Misuse is expected to stop the program with a
 * message, and the death tests match it: writing past the capacity, stepping past either end, or
 * naming a position that is not a member.
 */
#include "OrderedCollections/_Utilities/BitSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <ranges>
#include <vector>

namespace ordered::detail {

// Readable failure messages for words.
void PrintTo(const BitSet::Word& word, std::ostream* out) { *out << "Word(0x" << word.description() << ")"; }
// Both overloads sit in ordered::detail, outside the anonymous namespace, so googletest finds them
// by argument-dependent lookup on BitSet's nested types.
void PrintTo(const BitSet::Index& index, std::ostream* out) { *out << "Index(" << index.value << ")"; }

namespace {

using Word = BitSet::Word;
using Index = BitSet::Index;

// A full word. Shifting it narrows the mask: all >> 1 is bits 0 to 62, and all << 4 is bits 4 to
// 63.
constexpr std::uint64_t all = ~std::uint64_t(0);

// A bit set over its own words, for tests that look at the words.
struct OwnedBits {
    // The words the tests compare after a view has written into them.
    std::vector<std::uint64_t> words;
    explicit OwnedBits(std::vector<std::uint64_t> w) : words(std::move(w)) {}
    // Each call makes a new non-owning view over the vector's current buffer, so writes through it
    // show up in words.
    BitSet view() { return BitSet(words.data(), words.size()); }
};

// Starts with wordCount zero words and inserts each member through a view. Every member must be
// below wordCount * 64, because an insert beyond the capacity stops the program.
OwnedBits withMembers(std::size_t wordCount, std::initializer_list<std::size_t> members) {
    OwnedBits bits(std::vector<std::uint64_t>(wordCount, 0));
    for (const std::size_t m : members) bits.view().insert(m);
    return bits;
}

// wordCount rounds a capacity in bits up to whole words: 64 needs 1 word, 65 needs 2 and 129 needs
// 3. SIZE_MAX - 63 is the largest capacity for which adding 63 still fits in size_t, and it gives
// SIZE_MAX / 64.
TEST(BitSet, WordCountForCapacity) {
    struct Row {
        std::size_t capacity;
        std::size_t words;
    };
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{64, 1}, Row{65, 2}, Row{128, 2}, Row{129, 3},
                          Row{SIZE_MAX - 63, SIZE_MAX / 64}}) {
        EXPECT_EQ(BitSet::wordCount(row.capacity), row.words) << row.capacity;
    }
    // One bit more makes the rounding-up sum pass SIZE_MAX.
    EXPECT_DEATH(BitSet::wordCount(SIZE_MAX - 62), "overflows");
    // -1 must be reported as negative, not taken as a huge capacity.
    EXPECT_DEATH(BitSet::wordCount(-1), "negative");
}

// insertAll(n) makes 0 to n-1 the members: whole words first, then the low n % 64 bits of the next
// word. For 127 that is all, then all >> 1, which is bits 64 to 126.
TEST(BitSet, InsertAllSetsWholeWordsThenLowBits) {
    struct Row {
        std::size_t n;
        std::vector<std::uint64_t> words;
    };
    for (const Row& row : {Row{0, {0, 0}}, Row{1, {1, 0}}, Row{64, {all, 0}}, Row{65, {all, 1}},
                           Row{127, {all, all >> 1}}, Row{128, {all, all}}}) {
        OwnedBits bits({0, 0});
        bits.view().insertAll(row.n);
        EXPECT_EQ(bits.words, row.words) << row.n;
        EXPECT_EQ(bits.view().count(), row.n);
    }
    OwnedBits bits({0, 0});
    // Two words hold 128 bits, so 129 members cannot fit.
    EXPECT_DEATH(bits.view().insertAll(129), "beyond its capacity");
}

// One word gives capacity 64. Reads and removals beyond the capacity answer false instead of
// stopping. insert and remove answer whether they changed the set.
TEST(BitSet, MembersBeyondTheWordsAreAbsent) {
    withTemporaryBitSet(1, [](BitSet& bits) {
        EXPECT_FALSE(bits.contains(5000));
        EXPECT_FALSE(bits.remove(5000));
        EXPECT_FALSE(bits.remove(SIZE_MAX));
        EXPECT_TRUE(bits.insert(3));
        EXPECT_FALSE(bits.insert(3));
        EXPECT_TRUE(bits.remove(3));
        EXPECT_FALSE(bits.remove(3));
        EXPECT_TRUE(bits.isWithinBounds(63));
        EXPECT_FALSE(bits.isWithinBounds(64));
    });
}

// Unlike the reads in the test above, writes past the last word stop the program.
TEST(BitSet, WritesBeyondTheCapacityStop) {
    OwnedBits bits({0});
    EXPECT_DEATH(bits.view().insert(64), "beyond its capacity");
    EXPECT_DEATH(bits.view().update(64, true), "beyond its capacity");
}

// update writes one bit and answers whether the member falls in the last word, whether or not the
// bit changed. Member 67 is bit 3 of word 1, so clearing it turns 8 into 0 and answers false.
// Member 130 is already clear but lies in word 2, so it answers true.
TEST(BitSet, UpdateAnswersWhetherTheMemberIsInTheLastWord) {
    struct Row {
        std::size_t member;
        bool present;
        bool inLastWord;
        std::vector<std::uint64_t> words;
    };
    for (const Row& row : {Row{0, true, false, {1 | 4, 8, 0}}, Row{67, false, false, {4, 0, 0}},
                           Row{128, true, true, {4, 8, 1}}, Row{191, true, true, {4, 8, 1ULL << 63}},
                           Row{130, false, true, {4, 8, 0}}}) {
        OwnedBits bits({4, 8, 0});
        EXPECT_EQ(bits.view().update(row.member, row.present), row.inLastWord) << row.member;
        EXPECT_EQ(bits.words, row.words) << row.member;
    }
}

TEST(BitSet, IteratesInAscendingOrder) {
    // Members are inserted out of order to show that iteration sorts them by value.
    OwnedBits bits = withMembers(3, {130, 3, 64});
    const std::vector<std::size_t> expected{3, 64, 130};
    std::vector<std::size_t> members;
    bits.view().forEach([&](std::size_t m) { members.push_back(m); });
    EXPECT_EQ(members, expected);

    members.clear();
    BitSet::Iterator iterator = bits.view().makeIterator();
    while (const auto m = iterator.next()) members.push_back(*m);
    EXPECT_EQ(members, expected);
    EXPECT_EQ(iterator.next(), std::nullopt);  // stays finished

    // The view works with std::ranges algorithms and reverse iterators.
    static_assert(std::ranges::bidirectional_range<BitSet>);
    const BitSet view = bits.view();
    EXPECT_TRUE(std::ranges::equal(view, expected));
    // Backwards through reverse iterators rather than views::reverse, whose
    // view machinery clang 14 cannot compile with libstdc++ 12.
    const std::vector<std::size_t> backwards(std::make_reverse_iterator(view.end()),
                                             std::make_reverse_iterator(view.begin()));
    EXPECT_EQ(backwards, (std::vector<std::size_t>{130, 64, 3}));
}

// startIndex is the first member, and endIndex is the capacity (3 words, so 192). indexAfter and
// indexBefore move to the neighbouring member, or to the end.
TEST(BitSet, PositionsOfThreeSixtyFourAndOneThirty) {
    OwnedBits bits = withMembers(3, {3, 64, 130});
    const BitSet set = bits.view();
    const Index end(192);
    EXPECT_EQ(set.endIndex(), end);
    EXPECT_EQ(set.startIndex(), Index(3));
    EXPECT_EQ(set.indexAfter(Index(0)), Index(3));  // from a position that is not a member
    EXPECT_EQ(set.indexAfter(Index(64)), Index(130));
    EXPECT_EQ(set.indexAfter(Index(130)), end);
    EXPECT_EQ(set.indexBefore(end), Index(130));
    EXPECT_EQ(set.indexBefore(Index(130)), Index(64));
    EXPECT_EQ(set.indexBefore(Index(64)), Index(3));
    EXPECT_EQ(set[Index(64)], 64u);
    EXPECT_DEATH(set.indexBefore(Index(3)), "no bit set member before");
    EXPECT_DEATH(set.indexAfter(end), "at or beyond the end");
    EXPECT_DEATH(set.indexBefore(Index(193)), "beyond the end");
    // Subscripting yields the member at a position, so the position must hold a member.
    EXPECT_DEATH((void)set[Index(65)], "not a member");

    // distance counts members in the half-open span [from, to) and is negated when from is above
    // to. For example, 4 to 65 contains only 64, which gives 1, and 130 to 3 is minus the two
    // members 3 and 64. Neither end has to be a member.
    struct Distance {
        std::size_t from;
        std::size_t to;
        std::ptrdiff_t members;
    };
    for (const Distance row : {Distance{130, 3, -2}, Distance{3, 130, 2}, Distance{0, 192, 3},
                               Distance{192, 0, -3}, Distance{4, 64, 0}, Distance{4, 65, 1},
                               Distance{64, 64, 0}, Distance{65, 131, 1}}) {
        EXPECT_EQ(set.distance(Index(row.from), Index(row.to)), row.members) << row.from << " -> " << row.to;
    }
    EXPECT_DEATH(set.distance(Index(0), Index(193)), "beyond the end");
}

// index(from, offset) moves offset members forward (or back, when offset is negative), and a step
// may land on the end. The start must be a member or the end; offset 0 returns the start.
TEST(BitSet, SteppingByMembers) {
    OwnedBits bits = withMembers(3, {3, 64, 130});
    const BitSet set = bits.view();
    constexpr std::size_t end = 192;
    struct Step {
        std::size_t from;
        std::ptrdiff_t offset;
        std::size_t to;
    };
    for (const Step row : {Step{3, 0, 3}, Step{3, 1, 64}, Step{3, 2, 130}, Step{3, 3, end},
                           Step{64, 1, 130}, Step{end, 0, end}, Step{end, -1, 130}, Step{end, -3, 3},
                           Step{130, -2, 3}, Step{64, -1, 3}}) {
        EXPECT_EQ(set.index(Index(row.from), row.offset), Index(row.to)) << row.from << " + " << row.offset;
    }
    EXPECT_DEATH(set.index(Index(3), 4), "stepped past");
    EXPECT_DEATH(set.index(Index(3), -1), "stepped past");
    EXPECT_DEATH(set.index(Index(end), 1), "stepped past");
    EXPECT_DEATH(set.index(Index(4), 1), "not a member");

    // With a limit, a step that would pass the limit in its direction of travel answers nullopt,
    // and landing exactly on the limit is allowed. From 3 by 2 reaches 130, which passes limit 64.
    // A step from the end back by 4 runs out of members before limit 0, so it also answers nullopt
    // instead of stopping.
    struct Limited {
        std::size_t from;
        std::ptrdiff_t offset;
        std::size_t limit;
        std::optional<std::size_t> to;
    };
    for (const Limited row : {Limited{3, 2, 64, std::nullopt}, Limited{3, 1, 64, 64}, Limited{3, 3, end, end},
                              Limited{3, 4, end, std::nullopt}, Limited{3, 4, 130, std::nullopt},
                              Limited{130, -2, 64, std::nullopt}, Limited{130, -1, 64, 64},
                              Limited{end, -3, 0, 3}, Limited{end, -4, 0, std::nullopt},
                              Limited{64, 1, 3, 130},  // a limit behind the start does not apply
                              Limited{64, 0, 3, 64}}) {
        const std::optional<Index> expected =
            row.to ? std::optional<Index>(Index(*row.to)) : std::nullopt;
        EXPECT_EQ(set.index(Index(row.from), row.offset, Index(row.limit)), expected)
            << row.from << " + " << row.offset << " limited by " << row.limit;
    }
    // With the limit behind, running out still stops the program.
    EXPECT_DEATH(set.index(Index(3), -1, Index(130)), "stepped past");
}

TEST(BitSet, EmptyAndWordlessSets) {
    // With no words, the capacity, the start and the end are all 0. A zero step from 0 is valid,
    // and a limited step back is nullopt.
    withTemporaryBitSet(0, [](BitSet& none) {
        EXPECT_EQ(none.startIndex(), none.endIndex());
        EXPECT_EQ(none.endIndex(), Index(0));
        EXPECT_TRUE(none.begin() == none.end());
        EXPECT_EQ(none.distance(Index(0), Index(0)), 0);
        EXPECT_EQ(none.index(Index(0), 0), Index(0));
        EXPECT_EQ(none.index(Index(0), -1, Index(0)), std::nullopt);
        EXPECT_EQ(none.makeIterator().next(), std::nullopt);
    });
    withTemporaryBitSet(2, [](BitSet& empty) {
        EXPECT_TRUE(empty.isEmpty());
        // Empty words still have capacity, so the start of an empty set equals its end, 128.
        EXPECT_EQ(empty.startIndex(), Index(128));
        EXPECT_DEATH(empty.index(Index(0), 0), "not a member");  // even for a step of none
        // From the end, with the end as the limit, a forward step reports nullopt instead of
        // stopping.
        EXPECT_EQ(empty.index(Index(128), 1, Index(128)), std::nullopt);
    });
}

// Every position, step and distance of sets whose words mix empty, full,
// sparse and boundary bits, against a sorted list of the members.
TEST(BitSet, PositionsAgreeWithASortedList) {
    // The seed is fixed so a failing round can be repeated. The messages name the round.
    std::mt19937_64 random(20240611);
    for (int round = 0; round < 40; ++round) {
        // Between 1 and 5 words per round.
        const std::size_t wordCount = 1 + random() % 5;
        std::vector<std::uint64_t> words(wordCount);
        for (auto& word : words) {
            // The word shapes are empty, full, only the boundary bits 0 and 63, sparse (each bit
            // of three ANDed random words is set with probability 1/8), and dense random.
            switch (random() % 5) {
                case 0: word = 0; break;
                case 1: word = all; break;
                case 2: word = (1ULL << 63) | 1; break;
                case 3: word = random() & random() & random(); break;
                default: word = random(); break;
            }
        }
        OwnedBits bits(words);
        const BitSet set = bits.view();
        const std::size_t end = set.capacity();
        std::vector<std::size_t> members;
        // The reference list reads each bit straight from the raw words, without using BitSet.
        for (std::size_t m = 0; m < end; ++m) {
            if ((words[m / 64] >> (m % 64)) & 1) members.push_back(m);
        }
        std::vector<std::size_t> positions = members;  // members and the end
        positions.push_back(end);

        ASSERT_EQ(set.count(), members.size());
        ASSERT_TRUE(std::ranges::equal(set, members));
        ASSERT_EQ(set.startIndex(), Index(positions.front()));
        // Checks every pair of positions, the end included. Stepping by q - p from positions[p]
        // must land on positions[q], which covers forward, backward and zero steps.
        for (std::size_t p = 0; p < positions.size(); ++p) {
            for (std::size_t q = 0; q < positions.size(); ++q) {
                const auto offset = static_cast<std::ptrdiff_t>(q) - static_cast<std::ptrdiff_t>(p);
                ASSERT_EQ(set.index(Index(positions[p]), offset), Index(positions[q]))
                    << "round " << round << ": " << positions[p] << " + " << offset;
            }
        }
        // Here a covers every position up to the end, members or not, and below(x) counts the
        // members less than x. That makes below(b) - below(a) the expected signed distance.
        for (std::size_t a = 0; a <= end; ++a) {
            const auto below = [&](std::size_t x) {
                return static_cast<std::ptrdiff_t>(std::ranges::lower_bound(members, x) - members.begin());
            };
            // indexAfter is asked only for positions before the end, since at the end it stops the
            // program.
            if (a < end) {
                const auto after = std::ranges::upper_bound(members, a);
                ASSERT_EQ(set.indexAfter(Index(a)), Index(after == members.end() ? end : *after)) << a;
            }
            // b samples every seventh position up to the end.
            for (std::size_t b = 0; b <= end; b += 7) {
                ASSERT_EQ(set.distance(Index(a), Index(b)), below(b) - below(a)) << a << " -> " << b;
            }
        }
    }
}

TEST(BitSet, TemporaryWordsAreZeroedOnStackAndHeap) {
    int calls = 0;
    // Even zero words run the body once and give an empty set of capacity 0.
    withTemporaryBitSet(0, [&](BitSet& bits) {
        ++calls;
        EXPECT_TRUE(bits.isEmpty());
        EXPECT_EQ(bits.capacity(), 0u);
    });
    EXPECT_EQ(calls, 1);
    // Each size must come back all zero, even though the previous call filled 128 words.
    for (std::size_t words : {128u, 129u, 1000u}) {
        // Dirty the stack first so that a missing clear would show.
        withTemporaryBitSet(128, [](BitSet& bits) { bits.insertAll(bits.capacity()); });
        // The body's return value is passed back to the caller.
        const std::size_t count = withTemporaryBitSet(words, [](BitSet& bits) { return bits.count(); });
        EXPECT_EQ(count, 0u) << words;
    }
}

// withTemporaryBitSetFor takes a capacity in bits and rounds it up to words: 65 gives 2 words and
// 8193 gives 129.
TEST(BitSet, TemporaryBitSetByCapacity) {
    for (const std::size_t capacity : {0u, 1u, 64u, 65u, 8193u}) {
        const std::size_t words =
            withTemporaryBitSetFor(capacity, [](BitSet& bits) { return bits.wordCountValue(); });
        EXPECT_EQ(words, (capacity + 63) / 64) << capacity;
    }
    EXPECT_DEATH(withTemporaryBitSetFor(-1, [](BitSet&) {}), "negative");
    EXPECT_DEATH(withTemporaryBitSet(std::ptrdiff_t(-2), [](BitSet&) {}), "negative");
    // SIZE_MAX / 4 words cannot be counted in bits or bytes within size_t.
    EXPECT_DEATH(withTemporaryBitSet(SIZE_MAX / 4, [](BitSet&) {}), "overflows");
}

// An exception thrown by the body reaches the caller unchanged.
TEST(BitSet, TemporaryBitSetPassesErrorsThrough) {
    EXPECT_THROW(withTemporaryBitSet(200, [](BitSet&) { throw std::runtime_error("body"); }),
                 std::runtime_error);
}

// upTo(n) sets the bits below n, and n above 64 is clamped, so 70 gives all. range(lo, hi) sets
// bits lo to hi - 1: range(4, 8) is 0xf0, and equal bounds give an empty word.
TEST(BitSetWord, Construction) {
    struct Row {
        Word word;
        std::uint64_t value;
    };
    for (const Row row : {Row{Word::upTo(0), 0}, Row{Word::upTo(1), 1}, Row{Word::upTo(63), all >> 1},
                          Row{Word::upTo(64), all}, Row{Word::upTo(70), all}, Row{Word::range(4, 8), 0xf0},
                          Row{Word::range(5, 5), 0}, Row{Word::range(0, 64), all},
                          Row{Word::range(63, 64), 1ULL << 63}, Row{Word::allBits(), all}}) {
        EXPECT_EQ(row.word, Word(row.value));
    }
    // The upper bound of range may be 64 at most, and the lower bound may not exceed it.
    EXPECT_DEATH(Word::range(9, 65), "beyond the word");
    EXPECT_DEATH(Word::range(9, 8), "reversed");
    EXPECT_TRUE(Word().isEmpty());
    EXPECT_FALSE(Word(1).isEmpty());
    EXPECT_TRUE(Word(all).isFull());
    EXPECT_FALSE(Word(all >> 1).isFull());
    // 0xf0f has two groups of four set bits.
    EXPECT_EQ(Word(0xf0f).count(), 8u);
}

TEST(BitSetWord, OneBitOperations) {
    // Starts with bits 1 and 3. The steps below leave bits 0 and 63.
    Word word(0b1010);
    EXPECT_TRUE(word.contains(1));
    EXPECT_FALSE(word.contains(0));
    EXPECT_TRUE(word.insert(63));
    EXPECT_FALSE(word.insert(63));
    EXPECT_TRUE(word.remove(1));
    EXPECT_FALSE(word.remove(1));
    word.update(0, true);
    word.update(3, false);
    EXPECT_EQ(word, Word((1ULL << 63) | 1));
    EXPECT_DEATH((void)word.contains(64), "beyond the word");
    EXPECT_DEATH(word.insert(64), "beyond the word");
}

TEST(BitSetWord, RangeInsertionAndRemoval) {
    struct Row {
        const char* what;
        // Pointers to members let one loop run all four range operations.
        void (Word::*op)(std::size_t);
        std::size_t n;
        std::uint64_t from;
        std::uint64_t to;
    };
    // insertAll ORs in the low n bits and keeps the bits already set, for example 0x100 becomes
    // 0x10f. removeAllUpTo(n) clears bits below n. removeAllThrough(n) also clears bit n, so 62
    // leaves only bit 63 and any n of 63 or more empties the word. removeAllFrom(n) clears bit n
    // and up, so 4 keeps 0xf.
    for (const Row row : {Row{"insertAll", &Word::insertAll, 0, 0x100, 0x100},
                          Row{"insertAll", &Word::insertAll, 4, 0x100, 0x10f},
                          Row{"insertAll", &Word::insertAll, 64, 0, all},
                          Row{"removeAllUpTo", &Word::removeAllUpTo, 0, all, all},
                          Row{"removeAllUpTo", &Word::removeAllUpTo, 4, all, all << 4},
                          Row{"removeAllUpTo", &Word::removeAllUpTo, 64, all, 0},
                          Row{"removeAllThrough", &Word::removeAllThrough, 0, all, all << 1},
                          Row{"removeAllThrough", &Word::removeAllThrough, 62, all, 1ULL << 63},
                          Row{"removeAllThrough", &Word::removeAllThrough, 63, all, 0},
                          Row{"removeAllThrough", &Word::removeAllThrough, 100, all, 0},
                          Row{"removeAllFrom", &Word::removeAllFrom, 0, all, 0},
                          Row{"removeAllFrom", &Word::removeAllFrom, 4, all, 0xf},
                          Row{"removeAllFrom", &Word::removeAllFrom, 64, all, all}}) {
        Word word(row.from);
        (word.*row.op)(row.n);
        EXPECT_EQ(word, Word(row.to)) << row.what << "(" << row.n << ")";
    }
}

TEST(BitSetWord, MembersByRank) {
    EXPECT_EQ(Word().firstMember(), std::nullopt);
    EXPECT_EQ(Word().lastMember(), std::nullopt);
    EXPECT_EQ(Word(0b1010).firstMember(), 1u);
    EXPECT_EQ(Word(0b1010).lastMember(), 3u);
    EXPECT_EQ(Word(1ULL << 63).firstMember(), 63u);

    // Bits 2, 4, 5 and 63.
    const Word word((1ULL << 63) | 0b110100);
    // nthElement(n) finds the zero-based n-th member counting from bit 0, and nthElementFromEnd
    // counts down from bit 63. When the word has too few members, both answer nullopt and lower n
    // by the word's four members (10 becomes 6), so a caller can carry the rest of n into the next
    // word.
    struct Row {
        std::size_t n;
        std::optional<std::size_t> fromStart;
        std::optional<std::size_t> fromEnd;
        std::size_t left;  // n afterwards
    };
    for (const Row row : {Row{0, 2, 63, 0}, Row{1, 4, 5, 0}, Row{3, 63, 2, 0},
                          Row{4, std::nullopt, std::nullopt, 0}, Row{10, std::nullopt, std::nullopt, 6}}) {
        std::size_t n = row.n;
        EXPECT_EQ(word.nthElement(n), row.fromStart) << row.n;
        EXPECT_EQ(n, row.left) << row.n;
        n = row.n;
        EXPECT_EQ(word.nthElementFromEnd(n), row.fromEnd) << row.n;
        EXPECT_EQ(n, row.left) << row.n;
    }
}

// The answering forms return a new word, and the form* methods change the word in place. With a =
// 0b1100 and b = 0b1010, subtraction keeps a's bits that are not in b, which gives 0b0100.
TEST(BitSetWord, AlgebraInBothForms) {
    const Word a(0b1100);
    const Word b(0b1010);
    struct Row {
        const char* what;
        Word (Word::*answer)(Word) const;
        void (Word::*form)(Word);
        std::uint64_t expected;
    };
    for (const Row row : {Row{"union", &Word::unionWith, &Word::formUnion, 0b1110},
                          Row{"intersection", &Word::intersection, &Word::formIntersection, 0b1000},
                          Row{"symmetric difference", &Word::symmetricDifference,
                              &Word::formSymmetricDifference, 0b0110},
                          Row{"subtraction", &Word::subtracting, &Word::subtract, 0b0100}}) {
        EXPECT_EQ((a.*row.answer)(b), Word(row.expected)) << row.what;
        Word formed = a;
        (formed.*row.form)(b);
        EXPECT_EQ(formed, Word(row.expected)) << row.what;
    }
    EXPECT_EQ(a.complement(), Word(~std::uint64_t(0b1100)));
    Word complemented = a;
    complemented.formComplement();
    EXPECT_EQ(complemented, a.complement());
    EXPECT_EQ(a, Word(0b1100));  // the answering forms leave the word alone
}

TEST(BitSetWord, ShiftsIterationAndText) {
    const Word word(0xf0);
    // Shift amounts are taken modulo 64. So 68 acts as 4, shiftedUp(64) leaves the word unchanged,
    // and shiftedUp(60) pushes all of 0xf0 out of the word.
    EXPECT_EQ(word.shiftedDown(4), Word(0xf));
    EXPECT_EQ(word.shiftedDown(68), Word(0xf));  // modulo 64
    EXPECT_EQ(word.shiftedUp(60), Word(0));
    EXPECT_EQ(word.shiftedUp(64), word);

    Word members((1ULL << 63) | 0b101);
    std::vector<std::size_t> seen;
    while (const auto bit = members.next()) seen.push_back(*bit);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 2, 63}));
    EXPECT_TRUE(members.isEmpty());

    // Lowercase hexadecimal, with no prefix and no leading zeros.
    EXPECT_EQ(Word().description(), "0");
    EXPECT_EQ(Word(0xf0).description(), "f0");
    EXPECT_EQ(Word(all).description(), "ffffffffffffffff");
}

TEST(BitSetWord, EqualValuesHashAlike) {
    EXPECT_EQ(Word(5), Word(5));
    EXPECT_NE(Word(5), Word(6));
    EXPECT_EQ(Hash<Word>{}(Word(5), 99), Hash<Word>{}(Word(5), 99));
    // Index(2, 2) is word 2, bit 2, which is 130, so both hash alike for the same second argument.
    EXPECT_EQ(Hash<Index>{}(Index(130), 99), Hash<Index>{}(Index(2, 2), 99));
}

// split gives word value / 64 and bit value % 64. endSplit writes a nonzero multiple of 64 as the
// previous word with bit 64, so 192 becomes {2, 64}, just past word 2. Index(word, bit) accepts
// either form and gives the same value.
TEST(BitSetIndex, WordBitAndSplits) {
    struct Row {
        std::size_t value;
        Index::Split split;
        Index::Split endSplit;
    };
    for (const Row row : {Row{0, {0, 0}, {0, 0}}, Row{63, {0, 63}, {0, 63}}, Row{64, {1, 0}, {0, 64}},
                          Row{65, {1, 1}, {1, 1}}, Row{130, {2, 2}, {2, 2}}, Row{192, {3, 0}, {2, 64}}}) {
        const Index index(row.value);
        EXPECT_EQ(index.word(), row.split.word);
        EXPECT_EQ(index.bit(), row.split.bit);
        EXPECT_TRUE(index.split() == row.split) << row.value;
        EXPECT_TRUE(index.endSplit() == row.endSplit) << row.value;
        EXPECT_EQ(Index(row.split.word, row.split.bit), index);
        EXPECT_EQ(Index(row.endSplit.word, row.endSplit.bit), index);
    }
    EXPECT_LT(Index(3), Index(64));
    // Signed and unsigned constructors agree.
    EXPECT_EQ(Index(std::int64_t{7}), Index(std::size_t{7}));
    EXPECT_DEATH(Index(-1), "negative");
    // word * 64 + bit must fit in size_t. With SIZE_MAX / 64 + 1 words, or SIZE_MAX / 64 words
    // plus bit 64, the sum reaches 2^64.
    EXPECT_DEATH(Index(SIZE_MAX / 64 + 1, 0), "overflows");
    EXPECT_DEATH(Index(SIZE_MAX / 64, 64), "overflows");
}

}  // namespace
}  // namespace ordered::detail
