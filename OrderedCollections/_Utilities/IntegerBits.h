#pragma once

// Bit-counting helpers on 16-, 32- and 64-bit unsigned integers, built on
// <bit>. Bit positions count from the least significant bit (position 0)
// and, like the <bit> functions, are ints.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/base/Precondition.h"

namespace ordered::detail {

template <class U>
concept BitWord = std::same_as<U, std::uint16_t> || std::same_as<U, std::uint32_t> ||
                  std::same_as<U, std::uint64_t>;

// The smallest power of two at or above the value; 0 for 0, and 0 when that
// power does not fit in U (above 2^(width - 1)). 1 -> 1, 5 -> 8, 8 -> 8.
template <BitWord U>
constexpr U roundUpToPowerOfTwo(U value) {
    if (value == 0) return 0;
    const int shift = std::numeric_limits<U>::digits - std::countl_zero(static_cast<U>(value - 1));
    if (shift >= std::numeric_limits<U>::digits) return 0;
    return static_cast<U>(U(1) << shift);
}

// The number of set bits, as a U.
template <BitWord U>
constexpr U nonzeroBitCount(U value) {
    return static_cast<U>(std::popcount(value));
}

// The number of set bits below position `bit`; every set bit counts when
// `bit` is at or beyond the width.
template <BitWord U>
constexpr int rankOfBit(U value, int bit) {
    VELMORAND_PRECONDITION(bit >= 0, "negative bit position");
    if (bit >= std::numeric_limits<U>::digits) return std::popcount(value);
    return std::popcount(static_cast<U>(value & ((U(1) << bit) - 1)));
}

// The position of the set bit of rank n (n = 0 is the lowest set bit), or
// none when fewer than n + 1 bits are set. Halves the window each step, so a
// 64-bit word takes six population counts whatever its bits.
template <BitWord U>
constexpr std::optional<int> bitRanked(U value, int n) {
    VELMORAND_PRECONDITION(n >= 0, "negative bit rank");
    if (n >= std::popcount(value)) return std::nullopt;
    int position = 0;
    for (int half = std::numeric_limits<U>::digits / 2; half >= 1; half /= 2) {
        const int lower = std::popcount(static_cast<U>(value & ((U(1) << half) - 1)));
        if (n >= lower) {
            n -= lower;
            position += half;
            value = static_cast<U>(value >> half);
        }
    }
    return position;
}

// The position of the most significant set bit; none for 0.
template <BitWord U>
constexpr std::optional<int> firstSetBit(U value) {
    if (value == 0) return std::nullopt;
    return std::numeric_limits<U>::digits - 1 - std::countl_zero(value);
}

// The position of the least significant set bit; none for 0.
template <BitWord U>
constexpr std::optional<int> lastSetBit(U value) {
    if (value == 0) return std::nullopt;
    return std::countr_zero(value);
}

// The 64 bits in reverse order: bit i moves to bit 63 - i.
constexpr std::uint64_t reversedBits(std::uint64_t value) {
    value = ((value >> 1) & 0x5555555555555555ULL) | ((value & 0x5555555555555555ULL) << 1);
    value = ((value >> 2) & 0x3333333333333333ULL) | ((value & 0x3333333333333333ULL) << 2);
    value = ((value >> 4) & 0x0f0f0f0f0f0f0f0fULL) | ((value & 0x0f0f0f0f0f0f0f0fULL) << 4);
    value = ((value >> 8) & 0x00ff00ff00ff00ffULL) | ((value & 0x00ff00ff00ff00ffULL) << 8);
    value = ((value >> 16) & 0x0000ffff0000ffffULL) | ((value & 0x0000ffff0000ffffULL) << 16);
    return (value >> 32) | (value << 32);
}

}  // namespace ordered::detail
