#pragma once

// A configuration tree as a value of the template language, so that it can be
// handed to a template as data.

#include "Hub/Config.h"
#include "template/front/Value.h"

namespace hub {

// Every case converts at every depth: strings, integers, booleans, arrays and
// dictionaries to their template counterparts; a 32-bit float through its
// shortest decimal text (0.1f becomes the double 0.1); a token to an object
// with the one entry decimal id -> text; null to null (never undefined).
// Dictionary keys that are canonically equivalent texts become one key, the
// value met later winning. Never fails.
jinja::Value jinjaValue(const Config& config);

}  // namespace hub
