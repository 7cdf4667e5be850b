/*
 * Writes a double as text, taking its shortest round-trip digits and decimal exponent from
 * std::to_chars in scientific form. It then lays those digits out in plain or exponential
 * notation. Special values and zeros, with the zero's sign kept, are written before any of that.
 */
#include "template/front/DoubleFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace jinja {

void appendDouble(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits and decimal exponent, as "d.ddde±x".
    char buffer[64];
    // Without a precision, scientific to_chars yields the shortest digits that read back exactly.
    // For example, 123.45 gives "1.2345e+02", so digits is "12345" and exponent is 2.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    digits.reserve(20);
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // The '+' is skipped because from_chars for integers accepts a leading '-' but not '+'.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    if (negative) out += '-';
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e16) {
        if (exponent < 0) {
            out += "0.";
            // For 0.00125 ("1.25e-03") this writes "0.", then two zeros, then "125".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto intDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                // Whole numbers are padded with zeros. For 1e5, digits is "1" and there are six
                // integer digits, giving "100000.0".
                out.append(intDigits - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, intDigits);
                out += '.';
                // For 123.45 this splits "12345" after three digits into "123.45".
                out.append(digits, intDigits, std::string::npos);
            }
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int absExponent = std::abs(exponent);
    // A one-digit exponent gets a leading zero, so 1e-5 is written as "1e-05".
    if (absExponent < 10) out += '0';
    out += std::to_string(absExponent);
}

std::string formatDouble(double value) {
    std::string out;
    appendDouble(out, value);
    return out;
}

}  // namespace jinja
