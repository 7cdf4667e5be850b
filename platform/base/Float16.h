#pragma once

// IEEE 754 binary16 as a storage type.
//
// Float16 holds the 16 bits of a half-precision number and converts exactly:
// from float and from double with round-to-nearest, ties-to-even (a double is
// rounded once, never through float first), with gradual underflow into the
// subnormals, overflow to infinity, and NaN kept NaN (quieted, with the top
// payload bits kept). To float the conversion is exact. There is no
// arithmetic on halves: compute in float and store the result.
//
// The scalar conversions here are constexpr and branch-light; bulk
// conversions over spans, which use the CPU's F16C instructions where
// available, are in Float16Conversion.h and give bit-identical results.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace platform {

namespace float16_detail {

// Rounds a binary floating-point number, given as its bits, to the nearest
// half (ties to even) in one step. Bits is the unsigned integer of the
// source's width; the source has MantissaBits fraction bits and the given
// exponent bias (float: 23 and 127, double: 52 and 1023).
template <typename Bits, int MantissaBits, int ExponentBias>
constexpr std::uint16_t roundToHalf(Bits bits) noexcept {
    constexpr int width = static_cast<int>(sizeof(Bits) * 8);
    constexpr int dropped = MantissaBits - 10;  // fraction bits a normal half loses
    constexpr Bits one = 1;
    constexpr Bits magnitudeMask = ~(one << (width - 1));
    constexpr Bits infinity = magnitudeMask >> MantissaBits << MantissaBits;
    // 65520 = 2^15 * (2 - 2^-11): the tie between the largest half and 2^16.
    constexpr Bits overflowTie = (static_cast<Bits>(15 + ExponentBias) << MantissaBits) |
                                 ((one << MantissaBits) - (one << (dropped - 1)));
    constexpr Bits smallestNormal = static_cast<Bits>(ExponentBias - 14) << MantissaBits;
    constexpr Bits rebias = static_cast<Bits>(ExponentBias - 15) << MantissaBits;

    const auto sign = static_cast<std::uint16_t>((bits >> (width - 16)) & 0x8000u);
    const Bits magnitude = bits & magnitudeMask;
    if (magnitude >= infinity) {
        if (magnitude == infinity) return sign | 0x7C00u;
        // NaN: quiet, keeping the top payload bits.
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> dropped) & 0x03FFu));
    }
    if (magnitude >= overflowTie) return sign | 0x7C00u;

    Bits half = 0;
    Bits rest = 0;
    Bits halfway = 0;
    if (magnitude >= smallestNormal) {
        // Normal half: rebias the exponent and drop the low fraction bits. A
        // carry out of the fraction moves into the exponent, as it should.
        half = (magnitude - rebias) >> dropped;
        rest = magnitude & ((one << dropped) - 1);
        halfway = one << (dropped - 1);
    } else {
        // Subnormal half or zero: count units of 2^-24. A carry out of the
        // largest subnormal gives the encoding of the smallest normal.
        const Bits exponent = magnitude >> MantissaBits;
        const Bits shift = static_cast<Bits>(ExponentBias + MantissaBits - 24) - exponent;
        if (shift >= static_cast<Bits>(MantissaBits + 2)) return sign;  // at most 2^-25: zero
        const Bits significand = (magnitude & ((one << MantissaBits) - 1)) | (one << MantissaBits);
        half = significand >> shift;
        rest = significand & ((one << shift) - 1);
        halfway = one << (shift - 1);
    }
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

constexpr std::uint16_t fromFloatBits(std::uint32_t bits) noexcept {
    return roundToHalf<std::uint32_t, 23, 127>(bits);
}

constexpr std::uint16_t fromDoubleBits(std::uint64_t bits) noexcept {
    return roundToHalf<std::uint64_t, 52, 1023>(bits);
}

constexpr std::uint32_t toFloatBits(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x03FFu;
    if (exponent == 0x1Fu) {
        // Infinity, or NaN made quiet as the hardware conversion does.
        const std::uint32_t quiet = mantissa != 0 ? 0x0040'0000u : 0u;
        return sign | 0x7F80'0000u | quiet | (mantissa << 13);
    }
    if (exponent != 0) return sign | ((exponent + 112u) << 23) | (mantissa << 13);
    if (mantissa == 0) return sign;
    // Subnormal: shift the leading one up into the implicit bit's place.
    const int shiftUp = std::countl_zero(mantissa) - 21;  // 1 ... 10
    const std::uint32_t normalised = (mantissa << shiftUp) & 0x03FFu;
    const std::uint32_t floatExponent = static_cast<std::uint32_t>(113 - shiftUp);
    return sign | (floatExponent << 23) | (normalised << 13);
}

}  // namespace float16_detail

class Float16 {
public:
    constexpr Float16() noexcept = default;  // +0
    constexpr explicit Float16(float value) noexcept
        : bits_(float16_detail::fromFloatBits(std::bit_cast<std::uint32_t>(value))) {}
    constexpr explicit Float16(double value) noexcept
        : bits_(float16_detail::fromDoubleBits(std::bit_cast<std::uint64_t>(value))) {}

    static constexpr Float16 fromBits(std::uint16_t bits) noexcept {
        Float16 result;
        result.bits_ = bits;
        return result;
    }

    constexpr std::uint16_t bits() const noexcept { return bits_; }
    constexpr float toFloat() const noexcept {
        return std::bit_cast<float>(float16_detail::toFloatBits(bits_));
    }
    constexpr explicit operator float() const noexcept { return toFloat(); }
    constexpr explicit operator double() const noexcept { return toFloat(); }

    constexpr bool isNaN() const noexcept { return (bits_ & 0x7FFFu) > 0x7C00u; }
    constexpr bool isInfinite() const noexcept { return (bits_ & 0x7FFFu) == 0x7C00u; }
    constexpr bool isFinite() const noexcept { return (bits_ & 0x7C00u) != 0x7C00u; }
    constexpr bool isSubnormal() const noexcept {
        return (bits_ & 0x7C00u) == 0 && (bits_ & 0x03FFu) != 0;
    }
    constexpr bool signBit() const noexcept { return (bits_ & 0x8000u) != 0; }

    static constexpr Float16 infinity() noexcept { return fromBits(0x7C00u); }
    static constexpr Float16 negativeInfinity() noexcept { return fromBits(0xFC00u); }
    static constexpr Float16 quietNaN() noexcept { return fromBits(0x7E00u); }
    static constexpr Float16 greatestFiniteMagnitude() noexcept { return fromBits(0x7BFFu); }
    static constexpr Float16 leastNormalMagnitude() noexcept { return fromBits(0x0400u); }
    static constexpr Float16 leastNonzeroMagnitude() noexcept { return fromBits(0x0001u); }

    // IEEE comparison: NaN compares unequal to everything, +0 equals -0.
    friend constexpr bool operator==(Float16 a, Float16 b) noexcept {
        return a.toFloat() == b.toFloat();
    }
    friend constexpr bool operator<(Float16 a, Float16 b) noexcept {
        return a.toFloat() < b.toFloat();
    }
    friend constexpr bool operator>(Float16 a, Float16 b) noexcept { return b < a; }
    friend constexpr bool operator<=(Float16 a, Float16 b) noexcept {
        return a.toFloat() <= b.toFloat();
    }
    friend constexpr bool operator>=(Float16 a, Float16 b) noexcept { return b <= a; }

private:
    std::uint16_t bits_ = 0;
};

static_assert(sizeof(Float16) == 2 && alignof(Float16) == 2);
static_assert(std::is_trivially_copyable_v<Float16>);
static_assert(std::is_standard_layout_v<Float16>);

}  // namespace platform
