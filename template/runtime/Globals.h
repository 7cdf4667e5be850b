#pragma once

// The global functions every render offers as variables: raise_exception,
// range, lipsum, dict, cycler, joiner, namespace and strftime_now.

#include <string_view>
#include <utility>
#include <vector>

#include "template/front/Value.h"
#include "template/runtime/Environment.h"

namespace jinja::Globals {

Value raiseException(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value range(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value lipsum(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value dict(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value cycler(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value joiner(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value namespace_(const ValueList& args, const ValueMap& kwargs, const Scope& env);
Value strftimeNow(const ValueList& args, const ValueMap& kwargs, const Scope& env);

// The TR35 date pattern that prints what the strftime format describes.
std::string datePattern(std::string_view format);

// The eight functions by name, in a fixed order; built once on first use.
const std::vector<std::pair<std::string, Value>>& builtIn();

}  // namespace jinja::Globals
