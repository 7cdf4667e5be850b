/*
 * Converts nlohmann::ordered_json test data into template Values, recursing through arrays and
 * objects so that member order is kept. contextFromJson turns each top-level member into a render
 * variable.
 */
#pragma once

// Render contexts written as JSON in test data: objects keep their member
// order, numbers without a fraction are ints.

#include <nlohmann/json.hpp>

#include "template/front/OrderedMapAccess.h"
#include "template/runtime/Environment.h"

namespace jinja {

inline Value valueFromOrderedJson(const nlohmann::ordered_json& json) {
    switch (json.type()) {
        case nlohmann::ordered_json::value_t::null: return Value::null();
        case nlohmann::ordered_json::value_t::boolean: return Value(json.get<bool>());
        case nlohmann::ordered_json::value_t::number_integer:
        // Signed and unsigned JSON integers both become int64_t Values, and numbers with a
        // fraction become doubles.
        case nlohmann::ordered_json::value_t::number_unsigned: return Value(json.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_float: return Value(json.get<double>());
        case nlohmann::ordered_json::value_t::string: return Value(json.get<std::string>());
        case nlohmann::ordered_json::value_t::array: {
            ValueList items;
            for (const auto& item : json) items.push_back(valueFromOrderedJson(item));
            return Value(std::move(items));
        }
        case nlohmann::ordered_json::value_t::object: {
            ValueMap entries;
            // Members are added through setValue in the document order that ordered_json keeps.
            for (const auto& [key, value] : json.items()) setValue(entries, key, valueFromOrderedJson(value));
            return Value(std::move(entries));
        }
        // Remaining JSON kinds, such as binary, become undefined.
        default: return Value::undefined();
    }
}

inline Variables contextFromJson(const nlohmann::ordered_json& json) {
    Variables context;
    for (const auto& [key, value] : json.items()) context[key] = valueFromOrderedJson(value);
    return context;
}

}  // namespace jinja
