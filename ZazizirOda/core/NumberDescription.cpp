/*
 * Formats floats from the shortest round-trip scientific digits that to_chars gives. Depending on
 * magnitude, it keeps exponent form with a signed, two-digit exponent or rebuilds fixed notation
 * from the same digits. Both overloads share one template and differ only in the magnitude where
 * exponent form begins.
 */
#include "ZazizirOda/core/NumberDescription.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zaziziroda {

namespace {

// Shortest round-trip digits in scientific form: "d[.ddd]e[+-]x".
template <typename Float>
std::string scientificDigits(Float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    return std::string(buffer, end);
}

template <typename Float>
std::string describe(Float value, Float exponentFormFrom) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    std::string scientific = scientificDigits(value);
    auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    int exponent = std::atoi(scientific.c_str() + e + 1);
    Float magnitude = std::fabs(value);

    // Example: 0.00001 gives mantissa "1" and exponent -5, so it prints "1e-05".
    if (magnitude >= exponentFormFrom || magnitude < Float(0.0001)) {
        // Exponent with a sign and at least two digits.
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return mantissa + exponentText;
    }

    // Fixed notation from the same shortest digits.
    bool negative = mantissa[0] == '-';
    std::string digits;
    for (char c : mantissa) {
        if (c >= '0' && c <= '9') digits += c;
    }
    std::string text;
    if (exponent < 0) {
        // Example: 0.00123 is "1.23e-03", with digits "123", giving "0." plus two zeros plus
        // "123".
        text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            // Example: 16000 is "1.6e+04", with digits "16" and five integer places, giving
            // "16000.0".
            text = digits + std::string(integerDigits - digits.size(), '0') + ".0";
        } else {
            // Example: 2.5 is "2.5e+00", with digits "25" and one integer place, giving "2.5".
            text = digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    }
    return negative ? "-" + text : text;
}

}  // namespace

std::string describeNumber(double value) {
    return describe(value, 9007199254740992.0);  // 2^53
}

std::string describeNumber(float value) {
    return describe(value, 16777216.0f);  // 2^24
}

}  // namespace zaziziroda
