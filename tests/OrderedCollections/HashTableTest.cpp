/*
 * Checks HashTable, an open-addressing index whose buckets hold offsets into a separate list of
 * elements, packed scale bits per bucket across 64-bit words. Offsets are stored relative to a
 * bias that wraps modulo the bucket mask, so shifting every offset by one can be done by changing
 * the bias alone. Probes move to the next bucket and wrap from the last bucket to 0, stopping at
 * an empty bucket (raw 0). A bucket iterator reads the same bits through a running window. Fixture
 * fixes each element's hash by hand, and the hashes used are below the bucket count, so each
 * element's ideal bucket equals its hash.
 */
#include "OrderedCollections/HashTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace ordered::detail {
namespace {

// Capacities up to 15 need no table (scale 0). Any larger capacity gets the smallest scale whose
// maximum, three quarters of 2^scale, holds it: 24 fits scale 5 and 25 needs scale 6.
TEST(HashTableCapacity, ScaleForCapacityRows) {
    struct Row {
        std::size_t capacity;
        int scale;
    };
    for (const Row row : {Row{0, 0}, Row{15, 0}, Row{16, 5}, Row{24, 5}, Row{25, 6}, Row{48, 6},
                          Row{49, 7}, Row{96, 7}, Row{97, 8}, Row{100, 8}}) {
        EXPECT_EQ(HashTable::scaleForCapacity(row.capacity), row.scale) << row.capacity;
    }
}

TEST(HashTableCapacity, MaximumAndMinimumCapacity) {
    for (int scale = 0; scale <= 4; ++scale) {
        EXPECT_EQ(HashTable::maximumCapacity(scale), 15u);
        EXPECT_EQ(HashTable::minimumCapacity(scale), 0u);
    }
    EXPECT_EQ(HashTable::maximumCapacity(5), 24u);
    EXPECT_EQ(HashTable::maximumCapacity(6), 48u);
    EXPECT_EQ(HashTable::maximumCapacity(7), 96u);
    // The minimum is a quarter of the buckets: 8 of 32 and 16 of 64.
    EXPECT_EQ(HashTable::minimumCapacity(5), 8u);
    EXPECT_EQ(HashTable::minimumCapacity(6), 16u);
    // The second constructor argument is the reserved scale. A table at its reserved scale has
    // minimum 0.
    EXPECT_EQ(HashTable(6, 6).minimumCapacityValue(), 0u);  // at its reserved scale
    EXPECT_EQ(HashTable(6, 5).minimumCapacityValue(), 16u);
}

TEST(HashTableStorage, ScaleFiveHasThreeWordsAndStraddlingBuckets) {
    HashTable table(5, 0);
    // 32 buckets of 5 bits take 160 bits, so 3 words.
    EXPECT_EQ(table.wordCount(), 3u);
    for (std::size_t b = 0; b < 32; ++b) EXPECT_FALSE(table.isOccupied(b));
    // Offset 7 with bias 0 is stored as 31 ^ 7 = 24 (0b11000): bucket 12 takes
    // bits 60-63 of word 0 and bit 0 of word 1.
    table.setValue(12, 7);
    EXPECT_EQ(table.raw(12), 24u);
    EXPECT_EQ(table.words()[0], std::uint64_t(1) << 63);
    EXPECT_EQ(table.words()[1], 1u);
    EXPECT_EQ(table.words()[2], 0u);
    EXPECT_EQ(table.value(12), 7u);
    // Clearing a bucket sets its bits to zero, which marks it empty.
    table.setValue(12, std::nullopt);
    EXPECT_EQ(table.words()[0], 0u);
    EXPECT_EQ(table.words()[1], 0u);
}

TEST(HashTableStorage, BiasEncoding) {
    // Offsets are stored as 31 XOR ((offset - bias) mod 31). With bias 3, offset 0 becomes 31 XOR
    // 28 = 3, so decode(3) gives 0.
    HashTable table(5, 3);
    table.setBias(3);
    EXPECT_EQ(table.encode(3), 31u);  // the offset equal to the bias is all ones
    EXPECT_EQ(table.encode(0), 3u);
    EXPECT_EQ(table.decode(3), 0u);
    EXPECT_EQ(table.reservedScale(), 3);  // the bias leaves the reserved scale alone
    // The bias is kept modulo 31: -1 becomes 30 and 31 becomes 0.
    table.setBias(-1);
    EXPECT_EQ(table.bias(), 30);
    table.setBias(31);
    EXPECT_EQ(table.bias(), 0);
    table.setReservedScale(5);
    EXPECT_EQ(table.bias(), 0);
    EXPECT_EQ(table.reservedScale(), 5);
}

// The iterator's running window must agree with direct reads for every
// bucket, straddling ones and the short third word at scale 5 included.
TEST(HashTableBucketIterator, AgreesWithDirectReadsAtEveryScale) {
    for (int scale : {5, 6, 7, 9}) {
        HashTable table(scale, 0);
        std::uint64_t state = 12345;
        for (std::size_t b = 0; b < table.bucketCount(); ++b) {
            // A linear congruential step gives each bucket a pseudo-random raw value, cut to the
            // bucket width.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            table.setRaw(b, (state >> 33) & table.bucketMask());
        }
        // Starting at the last bucket makes the walk wrap to bucket 0 straight away.
        for (std::size_t start : {std::size_t(0), std::size_t(11), table.bucketCount() - 1}) {
            auto it = table.iteratorAt(start);
            std::size_t b = start;
            for (std::size_t step = 0; step < table.bucketCount(); ++step) {
                ASSERT_EQ(it.currentBucket(), b);
                ASSERT_EQ(it.currentRaw(), table.raw(b)) << "scale " << scale << " bucket " << b;
                it.advance();
                b = table.bucketAfter(b);
            }
        }
    }
}

TEST(HashTableBucketIterator, WritesPatchOnlyTheirBucket) {
    HashTable table(6, 0);
    for (std::size_t b = 0; b < 64; ++b) {
        auto it = table.iteratorAt(b);
        // Raw values 1 to 63 are never 0, and every bucket is read back afterwards, so a write
        // that spilled into a neighbour would show.
        it.setCurrentRaw((b % 63) + 1);
    }
    for (std::size_t b = 0; b < 64; ++b) EXPECT_EQ(table.raw(b), (b % 63) + 1);
}

TEST(HashTableBucketIteratorDeathTest, SecondWrapStops) {
    HashTable table(5, 0);
    // Every bucket is occupied, so no probe can end at an empty one.
    for (std::size_t b = 0; b < 32; ++b) table.setValue(b, b);
    auto it = table.iteratorAt(0);
    for (int i = 0; i < 32; ++i) it.advance();
    // One full lap brings the iterator back to bucket 0 and marks it as wrapped. A second lap
    // would mean an endless probe, so it stops the program.
    EXPECT_TRUE(it.wrappedAround());
    EXPECT_EQ(it.currentBucket(), 0u);
    EXPECT_DEATH(
        {
            for (int i = 0; i < 32; ++i) it.advance();
        },
        "Hash table has no unoccupied buckets");
}

TEST(HashTableStorage, CopyKeepsSeedAndBuckets) {
    HashTable table(5, 0);
    table.setValue(3, 4);
    table.setBias(2);
    const HashTable copy(table);
    EXPECT_EQ(copy.seed(), table.seed());
    EXPECT_EQ(copy.hashSeed(), table.hashSeed());
    EXPECT_EQ(copy.debugContents(), table.debugContents());
    // The copy has its own words but the same seed and contents.
    EXPECT_NE(copy.words(), table.words());
    // The low six bits of seed hold the scale.
    EXPECT_EQ(table.seed() & 63, 5u);
}

// Hashes chosen by hand: element k's hash is hashes[k].
struct Fixture {
    HashTable table{5, 0};
    std::vector<std::uint64_t> hashes;
    auto hashAt() {
        return [this](std::size_t k) { return hashes[k]; };
    }
    // Stores the next offset in the first free bucket on its hash's probe chain.
    void add(std::uint64_t hash) {
        hashes.push_back(hash);
        table.setValue(table.freeBucket(hash), hashes.size() - 1);
    }
    // Every offset appears exactly once, and find on its hash reaches it.
    void checkConsistent() {
        std::multiset<std::size_t> offsets;
        for (const auto& v : table.debugContents()) {
            if (v) offsets.insert(*v);
        }
        ASSERT_EQ(offsets.size(), hashes.size());
        for (std::size_t k = 0; k < hashes.size(); ++k) {
            EXPECT_EQ(offsets.count(k), 1u);
            const auto found = table.find(hashes[k], [&](std::size_t o) { return o == k; });
            EXPECT_EQ(found.offset, k);
        }
    }
};

TEST(HashTableOperations, FindOnEmptyIdealBucketAnswersIt) {
    Fixture f;
    f.add(4);
    int comparisons = 0;
    // Ideal bucket 9 is empty, so find stops there without calling the comparison and answers that
    // bucket for an insert.
    const auto found = f.table.find(9, [&](std::size_t) {
        ++comparisons;
        return true;
    });
    EXPECT_FALSE(found.offset);
    EXPECT_EQ(found.bucket, 9u);
    EXPECT_EQ(comparisons, 0);
}

// A probe that passes the last bucket continues at bucket 0 (at every scale:
// the bit position wraps, not only the bucket number).
TEST(HashTableOperations, FindFollowsChainsAcrossTheLastBucket) {
    for (int scale : {5, 6, 7, 11}) {
        Fixture f;
        f.table = HashTable(scale, 0);
        const std::uint64_t last = (std::uint64_t(1) << scale) - 1;
        // Offsets 0 and 1 fill the last two buckets, and offset 2 wraps to bucket 0. Offsets 3 and
        // 4 are then pushed to buckets 1 and 2.
        for (std::uint64_t h : {last - 1, last, last - 1, std::uint64_t(0), last}) f.add(h);
        f.checkConsistent();  // offsets 2 to 4 sit in buckets 0 to 2
        std::vector<std::size_t> compared;
        // A miss for last - 1 compares along the whole run until the empty bucket 3.
        const auto found = f.table.find(last - 1, [&](std::size_t o) {
            compared.push_back(o);
            return false;
        });
        EXPECT_FALSE(found.offset);
        EXPECT_EQ(found.bucket, 3u) << scale;
        EXPECT_EQ(compared, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << scale;
    }
}

TEST(HashTableOperations, DeleteInChainThatWrapsMovesBackOnlyMovableEntries) {
    Fixture f;
    f.add(30);  // 0 -> bucket 30
    f.add(31);  // 1 -> 31
    f.add(30);  // 2 -> 0 (wrapped)
    f.add(1);   // 3 -> 1
    f.add(0);   // 4 -> 2
    // Erasing bucket 30 closes the gap by moving later chain entries back. An entry moves only if
    // the gap lies cyclically between its ideal bucket and its current bucket: moving offset 3
    // into bucket 0 would put it before its ideal bucket 1.
    f.table.erase(30, f.hashAt());
    // Offset 2 (ideal 30) moves into 30; offset 4 (ideal 0) moves into 0;
    // offset 3 (ideal 1) stays.
    EXPECT_EQ(f.table.value(30), 2u);
    EXPECT_EQ(f.table.value(31), 1u);
    EXPECT_EQ(f.table.value(0), 4u);
    EXPECT_EQ(f.table.value(1), 3u);
    EXPECT_FALSE(f.table.value(2));
}

TEST(HashTableOperations, InsertionAtFrontOnlyRaisesBias) {
    Fixture f;
    for (std::uint64_t h : {3, 9, 17, 20}) f.add(h);
    const auto words = std::vector<std::uint64_t>(f.table.words(), f.table.words() + 3);
    // Inserting at offset 0 shifts every stored offset up by one. Raising the bias gives that
    // shift without rewriting any bucket.
    f.table.adjustForInsertion(0, 4, f.hashAt());
    EXPECT_EQ(f.table.bias(), 1);
    EXPECT_EQ(std::vector<std::uint64_t>(f.table.words(), f.table.words() + 3), words);
    // Inserting at offset 4, past the last element, shifts no stored offset.
    f.table.adjustForInsertion(4, 4, f.hashAt());  // at the end: nothing changes
    EXPECT_EQ(std::vector<std::uint64_t>(f.table.words(), f.table.words() + 3), words);
}

TEST(HashTableOperations, RemovalAtFrontOnlyLowersBias) {
    Fixture f;
    for (std::uint64_t h : {3, 9, 17, 20}) f.add(h);
    // The bucket holding offset 0 (hash 3) is erased first.
    f.table.erase(f.table.bucketHolding(0, 3), f.hashAt());
    const auto words = std::vector<std::uint64_t>(f.table.words(), f.table.words() + 3);
    // Removing [0, 1) of 4 elements lowers every later offset by one through the bias alone.
    f.table.adjustForRemoval(0, 1, 4, f.hashAt());
    EXPECT_EQ(f.table.bias(), 30);  // -1, normalised
    EXPECT_EQ(std::vector<std::uint64_t>(f.table.words(), f.table.words() + 3), words);
    // The fixture's hashes follow the removal, so offset k again means hashes[k].
    f.hashes.erase(f.hashes.begin());
    f.checkConsistent();
    f.table.adjustForRemoval(2, 2, 3, f.hashAt());  // empty range
    f.checkConsistent();
}

TEST(HashTableOperations, FillUntilFirstDuplicateStopsAtRepeat) {
    HashTable table(5, 0);
    // fillUntilFirstDuplicate inserts elements in order and returns the index of the first one
    // equal to an earlier element, here 2. Elements 0 and 1 sit in buckets 10 and 20, their
    // hashes.
    const std::vector<int> values{10, 20, 10};
    const auto end = table.fillUntilFirstDuplicate(
        3, [&](std::size_t k) { return std::uint64_t(values[k]); },
        [&](std::size_t a, std::size_t b) { return values[a] == values[b]; });
    EXPECT_EQ(end, 2u);
    EXPECT_EQ(table.value(10), 0u);
    EXPECT_EQ(table.value(20), 1u);
    EXPECT_FALSE(table.value(11));
}

TEST(HashTableDescription, ListsBucketsOnlyForSmallTables) {
    HashTable small(5, 0);
    small.setValue(1, 0);
    // A scale-5 table lists its buckets, with _ for an empty one. The scale-7 table does not.
    EXPECT_NE(small.description().find("_ 0 _"), std::string::npos);
    HashTable large(7, 0);
    EXPECT_EQ(large.description().find(" _ _"), std::string::npos);
}

}  // namespace
}  // namespace ordered::detail
