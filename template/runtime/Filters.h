#pragma once

// The built-in filters. Every filter takes the positional values (element 0
// the filtered value), the keyword values and the calling scope, binds its
// declared parameters through resolveCallArguments and returns a new value.

#include <string_view>
#include <unordered_map>

#include "template/front/Value.h"
#include "template/runtime/Environment.h"

namespace jinja {

using FilterFunction = Value (*)(const ValueList& args, const ValueMap& kwargs, const Scope& env);

namespace Filters {

#define JINJA_FILTER(name) Value name(const ValueList& args, const ValueMap& kwargs, const Scope& env)
// Basic filters.
JINJA_FILTER(upper);
JINJA_FILTER(lower);
JINJA_FILTER(length);
JINJA_FILTER(join);
JINJA_FILTER(default_);
JINJA_FILTER(first);
JINJA_FILTER(last);
JINJA_FILTER(random);
JINJA_FILTER(reverse);
// Sequence filters.
JINJA_FILTER(sort);
JINJA_FILTER(groupby);
JINJA_FILTER(slice);
JINJA_FILTER(map);
JINJA_FILTER(select);
JINJA_FILTER(reject);
JINJA_FILTER(selectattr);
JINJA_FILTER(rejectattr);
JINJA_FILTER(attr);
// String filters.
JINJA_FILTER(string);
JINJA_FILTER(trim);
JINJA_FILTER(capitalize);
JINJA_FILTER(title);
JINJA_FILTER(center);
JINJA_FILTER(wordcount);
JINJA_FILTER(wordwrap);
JINJA_FILTER(truncate);
JINJA_FILTER(indent);
JINJA_FILTER(replace);
JINJA_FILTER(format);
JINJA_FILTER(striptags);
// Collection and serialisation filters.
JINJA_FILTER(items);
JINJA_FILTER(list);
JINJA_FILTER(tojson);
JINJA_FILTER(dictsort);
JINJA_FILTER(unique);
JINJA_FILTER(batch);
JINJA_FILTER(pprint);
// Markup and URL filters.
JINJA_FILTER(forceescape);
JINJA_FILTER(escape);
JINJA_FILTER(safe);
JINJA_FILTER(xmlattr);
JINJA_FILTER(urlencode);
JINJA_FILTER(urlize);
// Number and aggregate filters.
JINJA_FILTER(abs);
JINJA_FILTER(float_);
JINJA_FILTER(int_);
JINJA_FILTER(round);
JINJA_FILTER(filesizeformat);
JINJA_FILTER(max);
JINJA_FILTER(min);
JINJA_FILTER(sum);
#undef JINJA_FILTER

// The table from filter name to filter, built once on first use.
const std::unordered_map<std::string_view, FilterFunction>& builtIn();
// The built-in filter of that exact name, or null.
FilterFunction find(std::string_view name);

}  // namespace Filters

// Applies a filter by name: a function value bound to the name in the scope
// wins over the built-in table; a name found in neither throws "Unknown
// filter: " with the name.
Value applyFilter(std::string_view name, const ValueList& args, const ValueMap& kwargs,
                  const Scope& env);

// Binds the arguments after a filter's input (args from element 1 on).
std::vector<Value> bindFilterArguments(const ValueList& args, const ValueMap& kwargs,
                                       const class Parameters& parameters);

// The attribute of an item as the attribute-taking filters read it: members
// of objects and strings, undefined for other values.
Value attributeOf(const Value& item, std::string_view name);

}  // namespace jinja
