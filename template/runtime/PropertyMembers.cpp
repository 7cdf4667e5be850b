/*
 * Resolves what a dot reads on a template value. evaluate sends objects and strings to their own
 * lookups and gives undefined for every other kind. A string name is matched against a fixed table
 * of methods. An object name is matched against items and get, and otherwise read as an entry.
 * Each method comes back as a function value that holds its receiver. When the template calls it,
 * resolveCallArguments binds the positional and keyword arguments against that method's parameter
 * list, and the method reads them by position in that list.
 */
#include "template/runtime/PropertyMembers.h"

#include "template/front/CaseMapping.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Environment.h"
#include "template/runtime/RenderLimits.h"
#include "template/runtime/TextOperations.h"

namespace jinja::PropertyMembers {

namespace {

using Method = Value (*)(const std::string& receiver, const std::vector<Value>& bound);

// Converts a count argument into an optional limit. A non-negative int is the limit. Anything else
// means no limit, which includes the default -1 of maxsplit and count. For example, maxsplit=2
// gives 2, while -1 or a string gives nullopt.
std::optional<std::int64_t> limitOf(const Value& value) {
    if (value.isInt() && value.asInt() >= 0) return value.asInt();
    return std::nullopt;
}

// Moves each piece into a Value to make a template list of strings.
Value stringList(std::vector<std::string> pieces) {
    ValueList values;
    values.reserve(pieces.size());
    for (auto& piece : pieces) values.emplace_back(std::move(piece));
    return Value(std::move(values));
}

// The methods bound to this list take no arguments, and they ignore the bound vector they receive.
const Parameters noParameters{};

// The order of entries in parameters fixes the index each argument has in the bound vector passed
// to method.
struct StringMethod {
    std::string_view name;
    const Parameters* parameters;
    Method method;
};

// An entry given std::nullopt has no default. The other entries supply the value bound when the
// caller leaves that argument out.
const Parameters splitParameters{{"separator", Value::null()}, {"maxsplit", Value(-1)}};
const Parameters replaceParameters{{"old", std::nullopt}, {"new", std::nullopt}, {"count", Value(-1)}};
const Parameters prefixParameters{{"prefix", std::nullopt}};
const Parameters suffixParameters{{"suffix", std::nullopt}};

const StringMethod stringMethods[] = {
    {"upper", &noParameters, [](const std::string& s, const std::vector<Value>&) { return Value(toUpperCase(s)); }},
    {"lower", &noParameters, [](const std::string& s, const std::vector<Value>&) { return Value(toLowerCase(s)); }},
    {"title", &noParameters, [](const std::string& s, const std::vector<Value>&) { return Value(toTitleCase(s)); }},
    {"strip", &noParameters,
     [](const std::string& s, const std::vector<Value>&) { return Value(text::trimWhitespace(s, true, true)); }},
    {"lstrip", &noParameters,
     [](const std::string& s, const std::vector<Value>&) { return Value(text::trimWhitespace(s, true, false)); }},
    {"rstrip", &noParameters,
     [](const std::string& s, const std::vector<Value>&) { return Value(text::trimWhitespace(s, false, true)); }},
    {"split", &splitParameters,
     [](const std::string& s, const std::vector<Value>& bound) {
         // When the separator is the default null, or any other non-string, the string is split on
         // spaces and maxsplit is ignored.
         if (!bound[0].isString()) return stringList(text::splitOnSpaces(s));
         return stringList(text::split(s, bound[0].asString(), limitOf(bound[1])));
     }},
    {"replace", &replaceParameters,
     [](const std::string& s, const std::vector<Value>& bound) {
         // Having no default does not make old and new strings, so their types are checked here
         // before use.
         if (!bound[0].isString() || !bound[1].isString()) {
             throw JinjaError::runtime("replace() requires 'old' and 'new' string arguments");
         }
         return Value(text::replace(s, bound[0].asString(), bound[1].asString(), limitOf(bound[2])));
     }},
    {"startswith", &prefixParameters,
     [](const std::string& s, const std::vector<Value>& bound) {
         if (!bound[0].isString()) throw JinjaError::runtime("startswith() requires a string prefix");
         return Value(text::startsWith(s, bound[0].asString()));
     }},
    {"endswith", &suffixParameters,
     [](const std::string& s, const std::vector<Value>& bound) {
         if (!bound[0].isString()) throw JinjaError::runtime("endswith() requires a string suffix");
         return Value(text::endsWith(s, bound[0].asString()));
     }},
};

// Builds one [key, value] list per entry, in the order forEachEntry gives. Each pair is passed
// through checkedDepth because it nests the value one level deeper, which can push it past the
// depth limit.
Value itemsOf(const ValueMap& entries) {
    ValueList pairs;
    pairs.reserve(entries.size());
    forEachEntry(entries, [&](const std::string& key, const Value& value) {
        pairs.push_back(checkedDepth(Value(ValueList{Value(key), value})));
    });
    return Value(std::move(pairs));
}

}  // namespace

Value evaluate(const Value& value, std::string_view name) {
    if (value.isObject()) return evaluateObjectProperty(value, name);
    if (value.isString()) return evaluateStringProperty(value, name);
    return Value::undefined();
}

Value evaluateStringProperty(const Value& string, std::string_view name) {
    for (const StringMethod& entry : stringMethods) {
        if (entry.name != name) continue;
        // The lambda holds its own copy of the receiver text and a reference to the table entry.
        // The table has static storage, so the reference stays valid for the life of the function
        // value.
        return Value::function([receiver = string.asString(), &entry](
                                   const ValueList& args, const ValueMap& kwargs, const Scope&) {
            return entry.method(receiver, resolveCallArguments(args, kwargs, *entry.parameters));
        });
    }
    return Value::undefined();
}

// Lists the same two names that evaluateObjectProperty turns into methods.
bool isObjectMethod(std::string_view name) { return name == "items" || name == "get"; }

Value evaluateObjectProperty(const Value& object, std::string_view name) {
    // items and get are tested before any entry lookup, so they win over entries that have the
    // same names.
    if (name == "items") {
        return Value::function([object](const ValueList& args, const ValueMap& kwargs, const Scope&) {
            // The bound result is thrown away. The call only checks the template's arguments
            // against an empty parameter list.
            resolveCallArguments(args, kwargs, noParameters);
            return itemsOf(object.asObject());
        });
    }
    if (name == "get") {
        return Value::function([object](const ValueList& args, const ValueMap& kwargs, const Scope&) {
            static const Parameters parameters{{"key", std::nullopt}, {"default", Value::null()}};
            const auto bound = resolveCallArguments(args, kwargs, parameters);
            // A key that is not a string is looked up by its description text.
            const std::string key = bound[0].isString() ? bound[0].asString() : bound[0].description();
            const Value* value = findValue(object.asObject(), key);
            return value != nullptr ? *value : bound[1];
        });
    }
    // Any other name reads the entry under that name. A missing name gives undefined, not an
    // error.
    const Value* value = findValue(object.asObject(), name);
    return value != nullptr ? *value : Value::undefined();
}

}  // namespace jinja::PropertyMembers
