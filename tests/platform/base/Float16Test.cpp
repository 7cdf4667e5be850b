/*
 * Tests Float16. Conversions from float and double must round to nearest even with one rounding,
 * and conversion back to float must be exact. Every bit pattern must survive a round trip, and
 * comparisons must follow IEEE rules. The bulk converters must match the scalar constructor bit
 * for bit, on the scalar path and on f16c when the hardware reports it, at every tail length, and
 * must abort when sizes differ.
 */
#include "platform/base/Float16.h"
#include "platform/base/Float16Conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using platform::Float16;
using platform::Float16ConversionPath;

// bit_cast copies the bits unchanged, so NaN payloads and float subnormals can be built exactly.
float floatFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// One case: a label printed on failure, the float input and the expected half bits.
struct FloatCase {
    const char* what;
    float value;
    std::uint16_t expected;
};

// Rounding to nearest even, at every boundary the format has.
const std::vector<FloatCase>& floatCases() {
    // Built once and shared by the scalar test and by hardFloats.
    static const std::vector<FloatCase> cases = {
        {"positive zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"a third", 1.0f / 3.0f, 0x3555},
        {"0.1", 0.1f, 0x2E66},
        {"largest finite", 65504.0f, 0x7BFF},
        {"just below the overflow tie", std::nextafter(65520.0f, 0.0f), 0x7BFF},
        {"overflow tie goes to infinity (odd below)", 65520.0f, 0x7C00},
        {"large overflows to infinity", 1.0e10f, 0x7C00},
        {"large negative overflows to minus infinity", -1.0e10f, 0xFC00},
        {"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
        {"quiet NaN", floatFromBits(0x7FC0'0000u), 0x7E00},
        {"negative quiet NaN", floatFromBits(0xFFC0'0000u), 0xFE00},
        {"signalling NaN with low payload stays NaN", floatFromBits(0x7F80'0001u), 0x7E00},
        {"NaN keeps its top payload bits", floatFromBits(0x7FA0'0000u), 0x7F00},
        {"smallest normal", 0x1p-14f, 0x0400},
        {"largest subnormal", 1023 * 0x1p-24f, 0x03FF},
        {"smallest subnormal", 0x1p-24f, 0x0001},
        {"half of the smallest subnormal ties to zero", 0x1p-25f, 0x0000},
        {"just above that rounds up", std::nextafter(0x1p-25f, 1.0f), 0x0001},
        {"negative tiny ties to negative zero", -0x1p-25f, 0x8000},
        {"a quarter of the smallest subnormal", 0x1p-26f, 0x0000},
        {"subnormal tie 1.5 units goes to 2", 3 * 0x1p-25f, 0x0002},
        {"subnormal tie 2.5 units goes to 2", 5 * 0x1p-25f, 0x0002},
        {"subnormal rounds up into the smallest normal", 0x1p-14f - 0x1p-25f, 0x0400},
        {"float subnormal underflows to zero", floatFromBits(0x0000'0001u), 0x0000},
        {"normal tie to even stays down", 1.0f + 0x1p-11f, 0x3C00},
        {"normal tie to even goes up", 1.0f + 3 * 0x1p-11f, 0x3C02},
        {"just above a tie rounds up", 1.0f + 0x1p-11f + 0x1p-23f, 0x3C01},
        {"integer tie 2049", 2049.0f, 0x6800},
        {"integer tie 2051", 2051.0f, 0x6802},
        {"carry into the next binade", 2047.5f + 0.25f, 0x6800},
        {"engine padding value", -10000.0f, 0xF0E2},
    };
    return cases;
}

TEST(Float16Test, ConvertsFloatsByRoundingToNearestEven) {
    for (const FloatCase& c : floatCases()) {
        EXPECT_EQ(Float16(c.value).bits(), c.expected) << c.what;
    }
}

// Doubles must be rounded to half directly, not through float first.
TEST(Float16Test, ConvertsDoublesWithASingleRounding) {
    struct DoubleCase {
        const char* what;
        double value;
        std::uint16_t expected;
    };
    // For 1 + 2^-11 + 2^-30, rounding to float first would drop 2^-30 (the float ulp at 1 is
    // 2^-23), leaving an exact tie that goes to even 0x3C00; rounding once gives 0x3C01.
    const DoubleCase cases[] = {
        {"one", 1.0, 0x3C00},
        {"above a tie by less than a float ulp", 1.0 + 0x1p-11 + 0x1p-30, 0x3C01},
        {"exact tie", 1.0 + 0x1p-11, 0x3C00},
        {"overflow tie", 65520.0, 0x7C00},
        {"just below the overflow tie", std::nextafter(65520.0, 0.0), 0x7BFF},
        {"huge", 1.0e300, 0x7C00},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0xFC00},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0x7E00},
        {"smallest subnormal", 0x1p-24, 0x0001},
        {"tie to zero", 0x1p-25, 0x0000},
        {"above the tie to zero by a hair", 0x1p-25 + 0x1p-60, 0x0001},
        {"subnormal tie up to even", 3 * 0x1p-25, 0x0002},
        {"tiny", 1.0e-300, 0x0000},
        {"negative tiny", -1.0e-300, 0x8000},
        {"smallest normal", 0x1p-14, 0x0400},
        {"largest subnormal", 1023 * 0x1p-24, 0x03FF},
    };
    for (const DoubleCase& c : cases) {
        EXPECT_EQ(Float16(c.value).bits(), c.expected) << c.what;
    }
}

// Against first principles: the result is one of the two halves around the
// value, the nearer one, and the even one on a tie.
TEST(Float16Test, DoubleConversionPicksTheNearestHalf) {
    // A fixed seed makes every run test the same values.
    std::mt19937_64 random(12345);
    // Exponents from -27 to 16.2 span values below half the smallest subnormal (2^-25) up to about
    // 75,000, past the overflow tie at 65520.
    std::uniform_real_distribution<double> exponent(-27.0, 16.2);
    for (int i = 0; i < 200000; ++i) {
        // Odd iterations are negated, so both signs are tested.
        const double value = std::exp2(exponent(random)) * ((i & 1) ? -1.0 : 1.0);
        const Float16 half(value);
        const double magnitude = std::fabs(value);
        // Infinity is accepted only at or above 65520, the midpoint between 65504 and the next
        // step.
        if (half.isInfinite()) {
            EXPECT_GE(magnitude, 65520.0) << value;
            continue;
        }
        // Masking off the sign lets magnitudes be compared with positive neighbours.
        const std::uint16_t bits = half.bits() & 0x7FFFu;
        const double chosen = Float16::fromBits(bits).toFloat();
        // Zero has no smaller magnitude, so its mirror -0 stands in; its distance equals the
        // error, so the tie check then only demands an even pattern, which 0 is.
        const double below = bits > 0 ? Float16::fromBits(bits - 1).toFloat() : -chosen;
        // Above 0x7BFF comes 0x7C00, infinity; its distance is infinite, so the check still holds.
        const double above = Float16::fromBits(bits + 1).toFloat();
        const double error = std::fabs(magnitude - chosen);
        ASSERT_LE(error, std::fabs(magnitude - below)) << value;
        ASSERT_LE(error, std::fabs(magnitude - above)) << value;
        // On a tie the chosen half must have an even last bit.
        if (error == std::fabs(magnitude - below) || error == std::fabs(magnitude - above)) {
            ASSERT_EQ(bits & 1u, 0u) << "tie not resolved to even: " << value;
        }
        // value is never zero here, so the sign bit must match its sign.
        ASSERT_EQ(half.signBit(), value < 0) << value;
    }
}

// Comparing bit patterns tells -0 from +0 and demands exact values.
TEST(Float16Test, ConvertsToFloatExactly) {
    struct HalfCase {
        std::uint16_t bits;
        float expected;
    };
    const HalfCase cases[] = {
        {0x0000, 0.0f},           {0x3C00, 1.0f},          {0xC000, -2.0f},
        {0x0001, 0x1p-24f},       {0x0002, 0x1p-23f},      {0x0200, 0x1p-15f},
        {0x03FF, 1023 * 0x1p-24f}, {0x0400, 0x1p-14f},     {0x7BFF, 65504.0f},
        {0x3555, 0.333251953125f}, {0xF0E2, -10000.0f},
    };
    for (const HalfCase& c : cases) {
        EXPECT_EQ(bitsOf(Float16::fromBits(c.bits).toFloat()), bitsOf(c.expected))
            << std::hex << c.bits;
    }
    // Plain float equality would accept +0 here; the bits demand the sign.
    EXPECT_EQ(bitsOf(Float16::fromBits(0x8000).toFloat()), 0x8000'0000u);
    EXPECT_EQ(Float16::fromBits(0x7C00).toFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Float16::negativeInfinity().bits(), 0xFC00);
    EXPECT_EQ(Float16::fromBits(0xFC00).toFloat(), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Float16::fromBits(0x7E00).toFloat()));
    // An all-ones exponent with any nonzero fraction is NaN, not only the quiet pattern.
    EXPECT_TRUE(std::isnan(Float16::fromBits(0x7C01).toFloat()));
}

TEST(Float16Test, EveryHalfSurvivesARoundTripThroughFloat) {
    // A 32-bit counter lets the loop end after 0xFFFF; a 16-bit one would wrap forever.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const Float16 half = Float16::fromBits(static_cast<std::uint16_t>(bits));
        const Float16 back(half.toFloat());
        // NaNs need not come back identical: the mask 0x83FF compares sign and fraction with the
        // quiet bit 0x0200 forced on, so 0x7C01 must return with fraction 0x201.
        if (half.isNaN()) {
            ASSERT_TRUE(back.isNaN()) << bits;
            ASSERT_EQ(back.bits() & 0x83FFu, (bits | 0x0200u) & 0x83FFu) << "payload " << bits;
        } else {
            ASSERT_EQ(back.bits(), bits);
            // The double constructor must also reproduce every non-NaN half exactly.
            ASSERT_EQ(Float16(static_cast<double>(half.toFloat())).bits(), bits);
        }
    }
}

// +0 equals -0 and NaN is unequal to itself, as IEEE comparison requires.
TEST(Float16Test, ComparesAsIeeeNumbers) {
    EXPECT_EQ(Float16(0.0f), Float16(-0.0f));
    EXPECT_NE(Float16::quietNaN(), Float16::quietNaN());
    EXPECT_LT(Float16::negativeInfinity(), Float16(-65504.0f));
    EXPECT_GT(Float16(1.0f), Float16::leastNonzeroMagnitude());
    EXPECT_TRUE(Float16::leastNonzeroMagnitude().isSubnormal());
    EXPECT_FALSE(Float16::leastNormalMagnitude().isSubnormal());
    EXPECT_TRUE(Float16::infinity().isInfinite());
    EXPECT_FALSE(Float16::greatestFiniteMagnitude().isInfinite());
    // static_assert proves the conversions are constexpr.
    static_assert(Float16(1.0f).bits() == 0x3C00, "conversions are usable at compile time");
    static_assert(Float16::fromBits(0x3800).toFloat() == 0.5f);
}

// --- bulk conversions --------------------------------------------------------

std::vector<Float16ConversionPath> availablePaths() {
    // The scalar path is always tested; f16c only when the hardware check reports it.
    std::vector<Float16ConversionPath> paths = {Float16ConversionPath::scalar};
    if (platform::float16HardwareConversionAvailable()) paths.push_back(Float16ConversionPath::f16c);
    return paths;
}

// Floats the hardware and the scalar path must agree on: the table above,
// every tie point between neighbouring halves and its two float neighbours,
// and a sweep through the whole float bit space.
std::vector<float> hardFloats() {
    std::vector<float> values;
    for (const FloatCase& c : floatCases()) values.push_back(c.value);
    // Walks each pair of adjacent positive halves up to 0x7BFF, the largest finite one.
    for (std::uint32_t bits = 0; bits < 0x7BFF; ++bits) {
        const float low = Float16::fromBits(static_cast<std::uint16_t>(bits)).toFloat();
        const float high = Float16::fromBits(static_cast<std::uint16_t>(bits + 1)).toFloat();
        // Adjacent halves differ in their 11th significant bit, so the midpoint needs 12 bits and
        // fits a float's 24 exactly.
        const float tie = low + (high - low) / 2;  // exact: 12 significant bits
        // The tie and its float neighbours toward and away from zero, each also negated, pin the
        // rounding direction on both sides.
        for (float v : {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0e9f)}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    // A stride of 4099 visits about 1.05 million of the 2^32 float patterns, including NaNs,
    // infinities and subnormals; the 64-bit counter lets the loop end.
    for (std::uint64_t bits = 0; bits <= 0xFFFF'FFFFull; bits += 4099) {
        values.push_back(floatFromBits(static_cast<std::uint32_t>(bits)));
    }
    return values;
}

TEST(Float16ConversionTest, BulkFloatToHalfMatchesScalarOnEveryPath) {
    const std::vector<float> source = hardFloats();
    std::vector<Float16> expected(source.size());
    // The scalar constructor is the reference every path must match.
    for (std::size_t i = 0; i < source.size(); ++i) expected[i] = Float16(source[i]);
    for (Float16ConversionPath path : availablePaths()) {
        std::vector<Float16> converted(source.size());
        platform::convertFloatToFloat16(source, converted, path);
        for (std::size_t i = 0; i < source.size(); ++i) {
            ASSERT_EQ(converted[i].bits(), expected[i].bits())
                << "path " << static_cast<int>(path) << " float bits 0x" << std::hex
                << bitsOf(source[i]);
        }
    }
}

TEST(Float16ConversionTest, BulkHalfToFloatMatchesScalarForEveryHalf) {
    std::vector<Float16> source;
    // All 65,536 half patterns.
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        source.push_back(Float16::fromBits(static_cast<std::uint16_t>(bits)));
    }
    for (Float16ConversionPath path : availablePaths()) {
        std::vector<float> converted(source.size());
        platform::convertFloat16ToFloat(source, converted, path);
        for (std::size_t i = 0; i < source.size(); ++i) {
            // Bitwise comparison makes NaN patterns and signed zeros count too.
            ASSERT_EQ(bitsOf(converted[i]), bitsOf(source[i].toFloat()))
                << "path " << static_cast<int>(path) << " half 0x" << std::hex << i;
        }
    }
}

// Lengths around the vector width exercise the tails; the guard elements
// around the destination must stay untouched.
TEST(Float16ConversionTest, HandlesEveryTailLengthWithoutWritingPastTheEnd) {
    for (Float16ConversionPath path : availablePaths()) {
        // Lengths 0 to 19 include the empty span.
        for (std::size_t length = 0; length <= 19; ++length) {
            std::vector<float> source(length);
            // Values -3, -2.5, -2 and so on are exact in half, so the round trip must return them
            // unchanged.
            for (std::size_t i = 0; i < length; ++i) source[i] = 0.5f * static_cast<float>(i) - 3.0f;
            // Guard elements 0xABCD sit at both ends; the conversion sees only the middle `length`
            // elements.
            std::vector<Float16> halves(length + 2, Float16::fromBits(0xABCD));
            platform::convertFloatToFloat16(source, std::span(halves).subspan(1, length), path);
            EXPECT_EQ(halves.front().bits(), 0xABCD);
            EXPECT_EQ(halves.back().bits(), 0xABCD);
            std::vector<float> back(length + 2, 42.0f);
            platform::convertFloat16ToFloat(std::span(halves).subspan(1, length),
                                            std::span(back).subspan(1, length), path);
            EXPECT_EQ(back.front(), 42.0f);
            EXPECT_EQ(back.back(), 42.0f);
            for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(back[i + 1], source[i]);
        }
    }
}

// The overloads without a path use this default.
TEST(Float16ConversionTest, DefaultPathIsTheHardwareOneWhereAvailable) {
    EXPECT_EQ(platform::float16DefaultConversionPath(),
              platform::float16HardwareConversionAvailable() ? Float16ConversionPath::f16c
                                                             : Float16ConversionPath::scalar);
    // 65520 is the overflow tie, so it becomes infinity; 2^-25 ties to zero.
    const float source[] = {1.0f, 65520.0f, 0x1p-25f};
    Float16 halves[3];
    platform::convertFloatToFloat16(source, halves);
    EXPECT_EQ(halves[0].bits(), 0x3C00);
    EXPECT_EQ(halves[1].bits(), 0x7C00);
    EXPECT_EQ(halves[2].bits(), 0x0000);
}

// Differing span sizes abort with a message instead of converting.
TEST(Float16ConversionDeathTest, MismatchedSizesStopTheProgram) {
    std::vector<float> source(3);
    std::vector<Float16> destination(2);
    EXPECT_DEATH(platform::convertFloatToFloat16(source, destination), "sizes differ");
}

}  // namespace
