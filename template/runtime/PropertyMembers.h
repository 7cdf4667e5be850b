#pragma once

// Members of values read with the dot: the ten methods of strings, and for
// objects the methods items and get or the entry under the name. A method is
// a function value bound to a copy of its receiver.

#include <string_view>

#include "template/front/Value.h"

namespace jinja::PropertyMembers {

// By the value's kind: objects and strings as below, undefined for the rest.
Value evaluate(const Value& value, std::string_view name);
// The bound method upper, lower, title, strip, lstrip, rstrip, split,
// replace, startswith or endswith; undefined for any other name.
Value evaluateStringProperty(const Value& string, std::string_view name);
// The bound method items or get (even over entries of those names), else the
// entry under the name, else undefined.
Value evaluateObjectProperty(const Value& object, std::string_view name);
// Whether the name reads a bound method of objects (items, get) rather than
// an entry.
bool isObjectMethod(std::string_view name);

}  // namespace jinja::PropertyMembers
