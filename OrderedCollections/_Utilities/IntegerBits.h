#pragma once

// Bit-counting helpers, built on <bit>. Rounding up to a power of two,
// counting and ranking take every signed and unsigned integer of 8, 16, 32
// and 64 bits (a signed value's bits are its two's complement pattern); the
// bit searches and the reversal take the 16-, 32- and 64-bit unsigned words
// the bit sets are made of. Bit positions count from the least significant
// bit (position 0) and, like the <bit> functions, are ints.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "platform/base/Precondition.h"

namespace ordered::detail {

template <class U>
concept BitWord = std::same_as<U, std::uint16_t> || std::same_as<U, std::uint32_t> ||
                  std::same_as<U, std::uint64_t>;

// A signed or unsigned integer of 8, 16, 32 or 64 bits; not bool and not the
// character types.
template <class T>
concept FixedWidthInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// The bits of a value as the unsigned integer of the same width.
template <FixedWidthInteger T>
constexpr std::make_unsigned_t<T> bitPattern(T value) {
    return static_cast<std::make_unsigned_t<T>>(value);
}

// The smallest power of two at or above the value; 0 for 0 and for negative
// values, and 0 when that power does not fit in T (above 2^(width - 1) for
// unsigned types, above 2^(width - 2) for signed ones, whose top bit is the
// sign). 1 -> 1, 5 -> 8, 8 -> 8.
template <FixedWidthInteger T>
constexpr T roundUpToPowerOfTwo(T value) {
    using U = std::make_unsigned_t<T>;
    if (value <= 0) return 0;
    const int shift = std::numeric_limits<U>::digits - std::countl_zero(static_cast<U>(bitPattern(value) - 1));
    if (shift >= std::numeric_limits<T>::digits) return 0;
    return static_cast<T>(U(1) << shift);
}

// The number of set bits of the value's bit pattern, as a T.
template <FixedWidthInteger T>
constexpr T nonzeroBitCount(T value) {
    return static_cast<T>(std::popcount(bitPattern(value)));
}

// The number of set bits below position `bit`. At or beyond the width every
// set bit counts: all of them lie below; a mask built with the shift taken
// modulo the width would be empty there and answer 0 instead.
template <FixedWidthInteger T>
constexpr int rankOfBit(T value, int bit) {
    using U = std::make_unsigned_t<T>;
    VELMORAND_PRECONDITION(bit >= 0, "negative bit position");
    const U bits = bitPattern(value);
    if (bit >= std::numeric_limits<U>::digits) return std::popcount(bits);
    return std::popcount(static_cast<U>(bits & static_cast<U>((U(1) << bit) - 1)));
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
