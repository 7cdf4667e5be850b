#pragma once

// The built-in tests ("x is defined", "n is divisibleby 3"). Every test binds
// its parameters (the tested value first) through resolveCallArguments and
// returns a plain boolean.

#include <string_view>
#include <unordered_map>

#include "template/front/Value.h"
#include "template/runtime/Environment.h"

namespace jinja {

using TestFunction = bool (*)(const ValueList& args, const ValueMap& kwargs, const Scope& env);

namespace Tests {

// The table from test name to test (39 names, aliases sharing one test),
// built once on first use.
const std::unordered_map<std::string_view, TestFunction>& builtIn();
// The built-in test of that exact name, or null.
TestFunction find(std::string_view name);

// The predicate of a built-in test that takes the tested value alone: the
// test called with that value as its one argument gives the same result.
using UnaryTest = bool (*)(const Value& value);
// That predicate for the test of that exact name, or null.
UnaryTest findUnary(std::string_view name);

}  // namespace Tests
}  // namespace jinja
