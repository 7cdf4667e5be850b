// JSON coding of template values and macros.

#include <nlohmann/json.hpp>

#include "template/front/CodingError.h"
#include "template/front/Limits.h"
#include "template/front/OrderedMapAccess.h"
#include "template/front/SyntaxTreeJson.h"
#include "template/front/Value.h"

namespace jinja {

using json = nlohmann::json;

namespace {

// Shared by write and read: a value nested past limits::maxDepth is reported as dataCorrupted in
// both directions.
CodingError tooDeep() {
    return CodingError(CodingError::Kind::dataCorrupted,
                       "Value nesting is too deep (more than " + std::to_string(limits::maxDepth) +
                           " levels)");
}

// Recursive encoder. to_json starts at level 1 and each array or object member goes one level
// deeper, so a list holding a list puts its scalars at level 3.
void write(json& out, const Value& value, int level) {
    // Checked before the switch, so even a scalar placed one level too deep is rejected.
    if (level > limits::maxDepth) throw tooDeep();
    switch (value.kind()) {
        case Value::Kind::boolean: out = value.asBoolean(); break;
        case Value::Kind::int_: out = value.asInt(); break;
        case Value::Kind::double_: out = value.asDouble(); break;
        case Value::Kind::string: out = value.asString(); break;
        case Value::Kind::array:
            // Reset to an empty array first, so an empty list encodes as [] rather than null.
            out = json::array();
            for (const Value& element : value.asArray()) {
                json item;
                write(item, element, level + 1);
                out.push_back(std::move(item));
            }
            break;
        case Value::Kind::object:
            // Members are written in the JSON library's key order, not the
            // object's: the form does not keep the order.
            out = json::object();
            forEachEntry(value.asObject(), [&](const std::string& key, const Value& element) {
                // out[key] creates the member as null, and write then fills it in place.
                write(out[key], element, level + 1);
            });
            break;
        case Value::Kind::function:
            // Leaves out partly written; to_json(Value) builds into a local so that partial
            // document is dropped.
            throw CodingError(CodingError::Kind::invalidValue, "Cannot encode function values");
        // Becomes a JSON object; read decodes any object as a plain map, so a macro does not come
        // back as a macro.
        case Value::Kind::macro: to_json(out, value.asMacro()); break;
        case Value::Kind::null:
        // Both kinds map to JSON null, and read turns null into Value::null(), so undefined does
        // not survive a round trip.
        case Value::Kind::undefined: out = nullptr; break;
    }
}

// Mirror of write with the same level count, so the depth limit is the same in both directions.
Value read(const json& j, int level) {
    if (level > limits::maxDepth) throw tooDeep();
    switch (j.type()) {
        case json::value_t::null: return Value::null();
        case json::value_t::string: return Value(j.get<std::string>());
        case json::value_t::number_integer: return Value(j.get<std::int64_t>());
        // The JSON library stores non-negative integers as unsigned. Values up to INT64_MAX stay
        // ints: 9223372036854775807 stays an int, while 9223372036854775808 becomes a double.
        case json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
            return Value(static_cast<double>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::array: {
            ValueList items;
            items.reserve(j.size());
            for (const json& element : j) items.push_back(read(element, level + 1));
            return Value(std::move(items));
        }
        case json::value_t::object: {
            // The JSON library yields members in ascending key order.
            ValueMap entries;
            for (const auto& [key, element] : j.items()) {
                setValue(entries, key, read(element, level + 1));
            }
            return Value(std::move(entries));
        }
        // Covers the library's remaining kinds, such as binary.
        default:
            throw CodingError(CodingError::Kind::typeMismatch,
                              "Cannot decode Value from any supported container type");
    }
}

}  // namespace

// Top-level entry point; encoding starts at level 1.
void to_json(json& out, const Value& value) {
    // Built in a local first: when writing fails part way (a function value),
    // the partial document is released here, also when `out` is a JSON value
    // still under construction.
    json result;
    write(result, value, 1);
    out = std::move(result);
}

Value valueFromJson(const json& j) { return read(j, 1); }

// Writes the four keys that macroFromJson requires. The defaults come out in the JSON library's
// key order, and their values and the body rely on to_json conversions for expressions and node
// lists.
void to_json(json& out, const Macro& macro) {
    out = json::object();
    out["name"] = macro.name;
    out["parameters"] = macro.parameters;
    json defaults = json::object();
    forEachEntry(macro.defaults,
                 [&](const std::string& key, const Expression& value) { defaults[key] = value; });
    out["defaults"] = std::move(defaults);
    out["body"] = macro.body;
}

// All four keys are checked for presence before any is read, because indexing a const JSON object
// with [] is only defined for keys that exist. A missing key error names the first absent one in
// the order name, parameters, defaults, body.
Macro macroFromJson(const json& j) {
    auto missing = [](const char* key) {
        return CodingError(CodingError::Kind::keyNotFound,
                           std::string("No value associated with key \"") + key + "\".");
    };
    auto mismatch = [](const char* key) {
        return CodingError(CodingError::Kind::typeMismatch,
                           std::string("Value of the wrong kind for key \"") + key + "\".");
    };
    if (!j.is_object()) {
        throw CodingError(CodingError::Kind::typeMismatch, "Expected to decode a keyed container.");
    }
    for (const char* key : {"name", "parameters", "defaults", "body"}) {
        if (!j.contains(key)) throw missing(key);
    }
    Macro macro;
    if (!j["name"].is_string()) throw mismatch("name");
    macro.name = j["name"].get<std::string>();
    if (!j["parameters"].is_array()) throw mismatch("parameters");
    for (const json& p : j["parameters"]) {
        // A single non-string element fails the whole "parameters" key.
        if (!p.is_string()) throw mismatch("parameters");
        macro.parameters.push_back(p.get<std::string>());
    }
    if (!j["defaults"].is_object()) throw mismatch("defaults");
    // Errors from expressionFromJson pass through unchanged.
    for (const auto& [key, value] : j["defaults"].items()) {
        setValue(macro.defaults, key, expressionFromJson(value));
    }
    // Gets no type check here; whatever "body" holds goes straight to nodeListFromJson.
    macro.body = nodeListFromJson(j["body"]);
    return macro;
}

}  // namespace jinja
