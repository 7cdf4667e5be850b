#pragma once

// Numbers as the engine prints them in messages and reports: the shortest
// decimal text that reads back as the same value, always with a fractional
// part for whole numbers ("16000.0", "2.0"), in exponent form for very large
// and very small magnitudes ("1e+16", "1e-05"), and "nan", "inf", "-inf".

#include <string>

namespace zaziziroda {

std::string describeNumber(double value);
std::string describeNumber(float value);

}  // namespace zaziziroda
