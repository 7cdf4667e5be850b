/*
 * Checks the bit helpers in IntegerBits against tables of expected values and against a bit-by-bit
 * scan. The helpers cover rounding up to a power of two, counting set bits, ranking a bit by the
 * set bits below it, finding the set bit with a given rank, the highest and lowest set bits, and
 * bit reversal. Boundary tables run in every fixed width, signed and unsigned, so the case where
 * the next power no longer fits, which yields 0, is reached in each. A negative bit or rank is
 * expected to end the process with a message containing "negative".
 */
#include "OrderedCollections/_Utilities/IntegerBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

namespace ordered::detail {
namespace {

TEST(IntegerBits, RoundUpToPowerOfTwo) {
    struct Row {
        std::uint64_t value;
        std::uint64_t power;
    };
    // 0 stays 0 and an exact power maps to itself. (1 << 63) + 1 would need 2^64, which a 64-bit
    // value cannot hold, so the expected result is 0, the same as for all ones.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{2, 2}, Row{5, 8}, Row{8, 8}, Row{17, 32},
                          Row{1ULL << 63, 1ULL << 63}, Row{(1ULL << 63) + 1, 0}, Row{~0ULL, 0}}) {
        EXPECT_EQ(roundUpToPowerOfTwo(row.value), row.power) << row.value;
    }
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint32_t{17}), 32u);
    // 0x80000001 would round to 2^32, one bit past the 32-bit width, so 0 is expected in this
    // width as well.
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint32_t{0x80000001}), 0u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0}), 0u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{1}), 1u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0x8000}), 0x8000u);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint16_t{0x8001}), 0u);
}

// Every fixed-width integer: 0 at and below 0, the largest power the type
// holds for itself, 0 once the power no longer fits (the top bit of a signed
// type is its sign).
template <class T>
void checkRoundUpBoundaries() {
    using Limits = std::numeric_limits<T>;
    // digits excludes the sign bit. int8_t has 7 digits, so this is 1 << 6 = 64, while uint8_t has
    // 8 digits and gives 1 << 7 = 128.
    const T largestPower = static_cast<T>(T(1) << (Limits::digits - 1));
    struct Row {
        T value;
        T power;
    };
    // One past largestPower needs the next power, which does not fit: 65 in int8_t would need 128,
    // the sign bit, so 0 is expected, and max() behaves the same.
    std::vector<Row> rows = {{0, 0},  {1, 1}, {2, 2}, {5, 8}, {17, 32}, {largestPower, largestPower},
                             {static_cast<T>(largestPower + 1), 0}, {Limits::max(), 0}};
    // Negative inputs, down to min(), are expected to give 0 just like zero.
    if constexpr (Limits::is_signed) {
        rows.push_back({-1, 0});
        rows.push_back({-17, 0});
        rows.push_back({Limits::min(), 0});
    }
    for (const Row& row : rows) {
        // Unary plus promotes 8-bit values so the stream prints them as numbers rather than as
        // characters.
        EXPECT_EQ(roundUpToPowerOfTwo(row.value), row.power)
            << +row.value << " in " << sizeof(T) * 8 << (Limits::is_signed ? " signed" : " unsigned") << " bits";
    }
}

TEST(IntegerBits, RoundUpToPowerOfTwoInEveryWidth) {
    checkRoundUpBoundaries<std::int8_t>();
    checkRoundUpBoundaries<std::int16_t>();
    checkRoundUpBoundaries<std::int32_t>();
    checkRoundUpBoundaries<std::int64_t>();
    checkRoundUpBoundaries<long long>();
    checkRoundUpBoundaries<std::uint8_t>();
    checkRoundUpBoundaries<std::uint16_t>();
    checkRoundUpBoundaries<std::uint32_t>();
    checkRoundUpBoundaries<std::uint64_t>();
    // The 8-bit boundaries spelled out.
    EXPECT_EQ(roundUpToPowerOfTwo(std::int8_t{64}), 64);
    EXPECT_EQ(roundUpToPowerOfTwo(std::int8_t{65}), 0);
    EXPECT_EQ(roundUpToPowerOfTwo(std::int8_t{127}), 0);
    EXPECT_EQ(roundUpToPowerOfTwo(std::int8_t{-128}), 0);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint8_t{128}), 128);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint8_t{129}), 0);
    EXPECT_EQ(roundUpToPowerOfTwo(std::uint8_t{255}), 0);
    // The result keeps the argument's own type and is not promoted to int.
    static_assert(std::is_same_v<decltype(roundUpToPowerOfTwo(std::int8_t{3})), std::int8_t>);
    // A static_assert shows the function works in constant expressions, for negative and positive
    // input alike.
    static_assert(roundUpToPowerOfTwo(std::int32_t{-5}) == 0 && roundUpToPowerOfTwo(std::int32_t{5}) == 8);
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
        // 0x800b sets bits 0, 1, 3 and 15, and the rank counts set bits strictly below the given
        // bit. Bit 4 gives 3, bit 16 gives 4 because bit 15 now lies below, and any bit past the
        // width, such as 64 or 1000, gives the total.
        EXPECT_EQ(rankOfBit(std::uint16_t{0x800b}, row.bit), row.rank) << row.bit;
    }
    EXPECT_EQ(rankOfBit(std::uint64_t{0x800000000000000b}, 63), 3);
    EXPECT_EQ(rankOfBit(std::uint64_t{0x800000000000000b}, 64), 4);
    EXPECT_EQ(rankOfBit(std::uint32_t{0x8000000b}, 31), 3);
    EXPECT_EQ(rankOfBit(std::uint32_t{0x8000000b}, 32), 4);
    // The death message is matched as a regex against "negative".
    EXPECT_DEATH(rankOfBit(std::uint64_t{1}, -1), "negative");
}

// Signed values count and rank the bits of their two's complement pattern,
// the sign bit included; 8-bit values rank up to their full width.
TEST(IntegerBits, CountsAndRanksOfSignedAndEightBitValues) {
    // -1 in 8 bits is all ones, so 8. -2 in 16 bits clears only bit 0, so 15. The int64_t minimum
    // sets only the sign bit, so 1.
    EXPECT_EQ(nonzeroBitCount(std::int8_t{-1}), 8);
    EXPECT_EQ(nonzeroBitCount(std::int16_t{-2}), 15);
    EXPECT_EQ(nonzeroBitCount(std::numeric_limits<std::int64_t>::min()), 1);
    EXPECT_EQ(nonzeroBitCount(std::int32_t{0}), 0);
    EXPECT_EQ(nonzeroBitCount(std::uint8_t{0x8b}), 4u);
    // The count keeps the signed 8-bit argument type.
    static_assert(std::is_same_v<decltype(nonzeroBitCount(std::int8_t{-1})), std::int8_t>);
    struct Row {
        int bit;
        int rank;
    };
    // -1 in 8 bits: every bit set. 0x8b: bits 0, 1, 3 and 7.
    for (const Row row : {Row{0, 0}, Row{1, 1}, Row{7, 7}, Row{8, 8}, Row{100, 8}}) {
        EXPECT_EQ(rankOfBit(std::int8_t{-1}, row.bit), row.rank) << row.bit;
    }
    for (const Row row : {Row{0, 0}, Row{2, 2}, Row{4, 3}, Row{7, 3}, Row{8, 4}}) {
        EXPECT_EQ(rankOfBit(std::uint8_t{0x8b}, row.bit), row.rank) << row.bit;
    }
    // The int32_t minimum sets only bit 31, so no set bit lies below 31 and exactly one lies below
    // 32.
    EXPECT_EQ(rankOfBit(std::numeric_limits<std::int32_t>::min(), 31), 0);
    EXPECT_EQ(rankOfBit(std::numeric_limits<std::int32_t>::min(), 32), 1);
    EXPECT_EQ(rankOfBit(std::int64_t{-1}, 63), 63);
    EXPECT_EQ(rankOfBit(std::int64_t{-1}, 64), 64);
    // 0x0f00 sets bits 8 to 11, so bits 8 and 9 lie below bit 10.
    EXPECT_EQ(rankOfBit(std::int16_t{0x0f00}, 10), 2);
    EXPECT_DEATH(rankOfBit(std::int8_t{1}, -1), "negative");
}

TEST(IntegerBits, BitRanked) {
    // The rank is zero-based from the least significant end. In 0b1010, rank 0 is bit 1, rank 1 is
    // bit 3, and rank 2 does not exist.
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 0), 1);
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 1), 3);
    EXPECT_EQ(bitRanked(std::uint64_t{0b1010}, 2), std::nullopt);
    EXPECT_EQ(bitRanked(std::uint64_t{0}, 0), std::nullopt);
    EXPECT_EQ(bitRanked(~std::uint64_t{0}, 63), 63);
    EXPECT_EQ(bitRanked(std::uint32_t{0x80000000}, 0), 31);
    // 0x8001 sets bits 0 and 15, so rank 1 is bit 15.
    EXPECT_EQ(bitRanked(std::uint16_t{0x8001}, 1), 15);
    EXPECT_DEATH(bitRanked(std::uint64_t{1}, -1), "negative");
}

// The halving search against a bit-by-bit count, in each width.
template <class U>
void checkBitRankedAgainstScan(std::uint64_t seed) {
    // The fixed seed makes any failing value reproducible.
    std::mt19937_64 random(seed);
    for (int round = 0; round < 2000; ++round) {
        // Sparse, dense and random values.
        const std::uint64_t raw = round % 3 == 0   ? random() & random() & random()
                                  : round % 3 == 1 ? random() | random() | random()
                                                   : random();
        // The cast keeps only the low bits of raw, so narrower widths test the truncated pattern.
        const auto value = static_cast<U>(raw);
        int rank = 0;
        // For unsigned types digits equals the full width, so every bit position is visited.
        for (int bit = 0; bit < std::numeric_limits<U>::digits; ++bit) {
            if ((value >> bit) & 1) {
                // An ASSERT in a void helper returns only from this helper, which ends the rounds
                // on the first mismatch.
                ASSERT_EQ(bitRanked(value, rank), bit) << std::hex << raw << " rank " << rank;
                ASSERT_EQ(rankOfBit(value, bit), rank) << std::hex << raw << " bit " << bit;
                ++rank;
            }
        }
        // After the scan, rank equals the number of set bits, and asking for that rank must find
        // nothing.
        ASSERT_EQ(bitRanked(value, rank), std::nullopt) << std::hex << raw;
    }
}

TEST(IntegerBits, BitRankedMatchesAScanInEveryWidth) {
    // Each width gets its own seed, so the three runs draw different values.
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
    // 0b1010 has bit 3 as its most significant set bit and bit 1 as its least, and zero has
    // neither.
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
    // 0b1011 sets bits 0, 1 and 3, which move to 63, 62 and 60, giving a top nibble of 1101, or
    // 0xd.
    for (const Row row : {Row{0, 0}, Row{1, 1ULL << 63}, Row{0b1011, 0xd000000000000000},
                          Row{0x0123456789abcdef, 0xf7b3d591e6a2c480}, Row{~0ULL, ~0ULL}}) {
        EXPECT_EQ(reversedBits(row.value), row.reversed) << std::hex << row.value;
        // Reversing twice must give back the original value.
        EXPECT_EQ(reversedBits(row.reversed), row.value) << std::hex << row.value;
    }
}

}  // namespace
}  // namespace ordered::detail
