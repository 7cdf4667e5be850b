/*
 * Holds the table of built-in filters and the dispatch that applies a filter by name. A function
 * value bound to the name in the calling scope takes precedence, and the built-in table is the
 * fallback. The file also has helpers that strip the filtered value before binding the rest of the
 * arguments, and that read an item's attribute through PropertyMembers.
 */
#include "template/front/JinjaError.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Filters.h"
#include "template/runtime/PropertyMembers.h"

namespace jinja {

namespace Filters {

const std::unordered_map<std::string_view, FilterFunction>& builtIn() {
    // The table is a function-local static built on first call. Its keys are views of string
    // literals, so they stay valid for the life of the program. Several names map to the same
    // function, for example count and length, or e and escape.
    static const std::unordered_map<std::string_view, FilterFunction> table{
        {"upper", upper},
        {"lower", lower},
        {"length", length},
        {"count", length},
        {"join", join},
        {"default", default_},
        {"first", first},
        {"last", last},
        {"random", random},
        {"reverse", reverse},
        {"sort", sort},
        {"groupby", groupby},
        {"slice", slice},
        {"map", map},
        {"select", select},
        {"reject", reject},
        {"selectattr", selectattr},
        {"rejectattr", rejectattr},
        {"attr", attr},
        {"dictsort", dictsort},
        {"forceescape", forceescape},
        {"safe", safe},
        {"striptags", striptags},
        {"format", format},
        {"wordwrap", wordwrap},
        {"filesizeformat", filesizeformat},
        {"xmlattr", xmlattr},
        {"string", string},
        {"trim", trim},
        {"escape", escape},
        {"e", escape},
        {"tojson", tojson},
        {"abs", abs},
        {"capitalize", capitalize},
        {"center", center},
        {"float", float_},
        {"int", int_},
        {"list", list},
        {"max", max},
        {"min", min},
        {"round", round},
        {"title", title},
        {"wordcount", wordcount},
        {"replace", replace},
        {"urlencode", urlencode},
        {"batch", batch},
        {"sum", sum},
        {"truncate", truncate},
        {"unique", unique},
        {"indent", indent},
        {"items", items},
        {"pprint", pprint},
        {"urlize", urlize},
    };
    return table;
}

FilterFunction find(std::string_view name) {
    const auto& table = builtIn();
    const auto it = table.find(name);
    // A null result means the name is not built in; applyFilter turns this into an error.
    return it != table.end() ? it->second : nullptr;
}

}  // namespace Filters

Value applyFilter(std::string_view name, const ValueList& args, const ValueMap& kwargs,
                  const Scope& env) {
    // A bound value that is not a function is ignored. For example, a variable named upper that
    // holds a string does not hide the upper filter.
    if (const Value* bound = env->find(name); bound != nullptr && bound->isFunction()) {
        return bound->asFunction()(args, kwargs, env);
    }
    const FilterFunction filter = Filters::find(name);
    if (filter == nullptr) throw JinjaError::runtime("Unknown filter: " + std::string(name));
    return filter(args, kwargs, env);
}

std::vector<Value> bindFilterArguments(const ValueList& args, const ValueMap& kwargs,
                                       const Parameters& parameters) {
    // Element 0 is the filtered value and is skipped. An empty list gets an empty span, because
    // subspan(1) needs at least one element.
    const std::span<const Value> rest =
        args.empty() ? std::span<const Value>() : std::span<const Value>(args).subspan(1);
    return resolveCallArguments(rest, kwargs, parameters);
}

Value attributeOf(const Value& item, std::string_view name) {
    return PropertyMembers::evaluate(item, name);
}

}  // namespace jinja
