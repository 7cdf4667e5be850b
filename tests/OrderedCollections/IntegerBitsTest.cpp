#include "OrderedCollections/_Utilities/IntegerBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>

namespace ordered::detail {
namespace {

TEST(IntegerBits, RoundUpToPowerOfTwo) {
    struct Row {
        std::uint64_t value;
        std::uint64_t power;
    };
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{5, 8}, Row{8, 8}, Row{17, 32},
                          Row{1ULL << 63, 1ULL << 63}, Row{(1ULL << 63) + 1, 0}, Row{~0ULL, 0}}) {
        EXPECT_EQ(roundUpToPowerOfTwo(row.value), row.power) << row.value;
    }
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint32_t{17}), 32u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint32_t{0x80000001}), 0u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0}), 0u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{1}), 1u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0x8000}), 0x8000u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0x8001}), 0u);
}

TEST(IntegerBits, CountsAndRanks) {
    EXPECT_EQ(nonzeroBitCount(std::uint64_t{0b1011}), 3u);
    EXPECT_EQ(nonzeroBitCount(std::uint16_t{0xffff}), 16u);
    struct Row {
        int bit;
        int rank;
    };
    // 0b1011 at the top and bottom of each width: bits 0, 1, 3 and the highest.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{3, 2}, Row{4, 3}, Row{15, 3}, Row{16, 4},
                          Row{64, 4}, Row{1000, 4}}) {
        EXPECT_EQ(rankOfBit(std::uint16_t{0x800b}, row.bit), row.rank) << row.bit;
    }
    EXPECT_EQ(rankOfBit(std::uint64_t{0x800000000000000b}, 63), 3);
    EXPECT_EQ(rankOfBit(std::uint64_t{0x800000000000000b}, 64), 4);
    EXPECT_EQ(rankOfBit(std::uint32_t{0x8000000b}, 31), 3);
    EXPECT_EQ(rankOfBit(std::uint32_t{0x8000000b}, 32), 4);
    EXPECT_DEATH(rankOfBit(std::uint64_t{1}, -1), "negative");
}

TEST(IntegerBits, BitRanked) {
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 0), 1);
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 1), 3);
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 2), std::nullopt);
    EXPECT_EQ(bitRanked(std::uint64_t{0}, 0), std::nullopt);
    EXPECT_EQ(bitRanked(~std::uint64_t{0}, 63), 63);
    EXPECT_EQ(bitRanked(std::uint32_t{0x80000000}, 0), 31);
    EXPECT_EQ(bitRanked(std::uint16_t{0x8001}, 1), 15);
    EXPECT_DEATH(bitRanked(std::uint64_t{1}, -1), "negative");
}

// The halving search against a bit-by-bit count, in each width.
template <class U>
void checkBitRankedAgainstScan(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (int round = 0; round < 2000; ++round) {
        // Sparse, dense and random values.
        const std::uint64_t raw = round % 3 == 0   ? random() & random() & random()
                                  : round % 3 == 1 ? random() | random() | random()
                                                   : random();
        const auto value = static_cast<U>(raw);
        int rank = 0;
        for (int bit = 0; bit < std::numeric_limits<U>::digits; ++bit) {
            if ((value >> bit) & 1) {
                ASSERT_EQ(bitRanked(value, rank), bit) << std::hex << raw << " rank " << rank;
                ASSERT_EQ(rankOfBit(value, bit), rank) << std::hex << raw << " bit " << bit;
                ++rank;
            }
        }
        ASSERT_EQ(bitRanked(value, rank), std::nullopt) << std::hex << raw;
    }
}

TEST(IntegerBits, BitRankedMatchesAScanInEveryWidth) {
    checkBitRankedAgainstScan<std::uint64_t>(1);
    checkBitRankedAgainstScan<std::uint32_t>(2);
    checkBitRankedAgainstScan<std::uint16_t>(3);
}

TEST(IntegerBits, FirstAndLastSetBit) {
    // "First" is the most significant set bit, "last" the least significant.
    struct Row {
        std::uint64_t value;
        std::optional<int> first;
        std::optional<int> last;
    };
    for (const Row row : {Row{0, std::nullopt, std::nullopt}, Row{1, 0, 0}, Row{0b1010, 3, 1},
                          Row{1ULL << 63, 63, 63}, Row{~0ULL, 63, 0}}) {
        EXPECT_EQ(firstSetBit(row.value), row.first) << row.value;
        EXPECT_EQ(lastSetBit(row.value), row.last) << row.value;
    }
    EXPECT_EQ(firstSetBit(std::uint16_t{0x0f00}), 11);
    EXPECT_EQ(lastSetBit(std::uint32_t{0x0f00}), 8);
}

TEST(IntegerBits, ReversedBits) {
    struct Row {
        std::uint64_t value;
        std::uint64_t reversed;
    };
    for (const Row row : {Row{0, 0}, Row{1, 1ULL << 63}, Row{0b1011, 0xd000000000000000},
                          Row{0x0123456789abcdef, 0xf7b3d591e6a2c480}, Row{~0ULL, ~0ULL}}) {
        EXPECT_EQ(reversedBits(row.value), row.reversed) << std::hex << row.value;
        EXPECT_EQ(reversedBits(row.reversed), row.value) << std::hex << row.value;
    }
}

}  // namespace
}  // namespace ordered::detail
