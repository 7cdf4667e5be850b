#pragma once

// The JSON text the tojson filter writes: object members in entry order,
// ", " and ": " between items in the compact form, one item per line indented
// by the given width in the pretty form; only the quotation mark, the reverse
// solidus and control characters are escaped; numbers in their shortest
// round-trip form. Throws CodingError for what JSON cannot hold (functions,
// NaN, infinities).

#include <string>

#include "template/front/Value.h"

namespace jinja {

std::string jsonText(const Value& value, int indent);

}  // namespace jinja
