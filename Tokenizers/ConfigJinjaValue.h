#pragma once

// A configuration tree as a value of the template language, so that it can be
// handed to a chat template as data. Used inside the tokenizer library (and
// by its tests): the library's users do not see template types.

#include "Hub/Config.h"
#include "template/front/Value.h"

namespace tokenizers {

// Every case converts at every depth: strings, integers, booleans, arrays and
// dictionaries to their template counterparts; a 32-bit float through its
// shortest decimal text (0.1f becomes the double 0.1); a token to an object
// with the one entry decimal id -> text; null to null (never undefined).
// Dictionary keys that are canonically equivalent texts become one key, the
// value met later winning. Never fails.
jinja::Value jinjaValue(const hub::Config& config);

}  // namespace tokenizers
