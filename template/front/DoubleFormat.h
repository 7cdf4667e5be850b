#pragma once

// The text form of a double: the fewest significant digits that read back as
// the same number; plain decimal notation with at least one digit after the
// point for magnitudes from 0.0001 below 1e16, otherwise exponential notation
// with a signed exponent of at least two digits ("1e-05", "1.5e+300"); "inf",
// "-inf" and "nan" for the special values.

#include <string>

namespace jinja {

std::string formatDouble(double value);
void appendDouble(std::string& out, double value);

}  // namespace jinja
