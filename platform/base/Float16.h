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

constexpr std::uint16_t fromFloatBits(std::uint32_t bits) noexcept {
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7FFF'FFFFu;
    if (magnitude >= 0x7F80'0000u) {  // infinity or NaN
        if (magnitude == 0x7F80'0000u) return sign | 0x7C00u;
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x03FFu));
    }
    if (magnitude >= 0x477F'F000u) {  // 65520 and above round to infinity
        return sign | 0x7C00u;
    }
    if (magnitude >= 0x3880'0000u) {  // normal half: rebias, round the 13 dropped bits
        std::uint32_t half = (magnitude - 0x3800'0000u) >> 13;
        const std::uint32_t dropped = magnitude & 0x1FFFu;
        if (dropped > 0x1000u || (dropped == 0x1000u && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    // Subnormal half (or zero): count units of 2^-24. A carry out of the
    // subnormal range yields the smallest normal, whose encoding follows on.
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t shift = 126u - exponent;  // >= 14 here
    if (shift >= 25u) return sign;                // below 2^-25: rounds to zero
    const std::uint32_t significand = (magnitude & 0x7F'FFFFu) | 0x80'0000u;
    std::uint32_t half = significand >> shift;
    const std::uint32_t dropped = significand & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1u);
    if (dropped > halfway || (dropped == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

constexpr std::uint16_t fromDoubleBits(std::uint64_t bits) noexcept {
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000u);
    const std::uint64_t magnitude = bits & 0x7FFF'FFFF'FFFF'FFFFull;
    if (magnitude >= 0x7FF0'0000'0000'0000ull) {
        if (magnitude == 0x7FF0'0000'0000'0000ull) return sign | 0x7C00u;
        return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 42) & 0x03FFu));
    }
    if (magnitude >= 0x40EF'FE00'0000'0000ull) {  // 65520.0
        return sign | 0x7C00u;
    }
    if (magnitude >= 0x3F10'0000'0000'0000ull) {  // 2^-14, the smallest normal half
        std::uint64_t half = (magnitude - 0x3F00'0000'0000'0000ull) >> 42;
        const std::uint64_t dropped = magnitude & ((1ull << 42) - 1u);
        const std::uint64_t halfway = 1ull << 41;
        if (dropped > halfway || (dropped == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    const std::uint64_t exponent = magnitude >> 52;
    const std::uint64_t shift = 1051u - exponent;  // >= 43 here
    if (shift >= 54u) return sign;
    const std::uint64_t significand = (magnitude & ((1ull << 52) - 1u)) | (1ull << 52);
    std::uint64_t half = significand >> shift;
    const std::uint64_t dropped = significand & ((1ull << shift) - 1u);
    const std::uint64_t halfway = 1ull << (shift - 1u);
    if (dropped > halfway || (dropped == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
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
