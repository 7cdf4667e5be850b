/*
 * Converts a configuration tree into a template value by recursing over dictionaries and arrays.
 * Dictionary entries go through jinja::setValue, and array order is kept. Floats pass through
 * widenShortest, so they keep their short decimal form.
 */
#include "Tokenizers/ConfigJinjaValue.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "template/front/OrderedMapAccess.h"

namespace tokenizers {

using hub::BinaryDistinctString;
using hub::Config;

namespace {

// to_chars with no precision writes the shortest text that reads back as the same float. Parsing
// that text as a double gives, for example, 0.3 for 0.3f, not the float's exact binary value. One
// byte of the buffer is kept for the terminator. If writing fails, or the text is not read to its
// end, the float is widened directly.
double widenShortest(float value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
    if (error != std::errc()) return static_cast<double>(value);
    *end = '\0';
    char* parsedEnd = nullptr;
    const double parsed = std::strtod(text, &parsedEnd);
    return parsedEnd == end ? parsed : static_cast<double>(value);
}

}  // namespace

jinja::Value jinjaValue(const hub::Config& config) {
    switch (config.kind()) {
        case Config::Kind::string:
            return jinja::Value(std::get<BinaryDistinctString>(config.value()).string());
        case Config::Kind::integer:
            return jinja::Value(std::get<std::int64_t>(config.value()));
        case Config::Kind::boolean:
            return jinja::Value(std::get<bool>(config.value()));
        case Config::Kind::floating:
            return jinja::Value(widenShortest(std::get<float>(config.value())));
        case Config::Kind::dictionary: {
            jinja::ValueMap entries;
            for (const auto& [key, value] : *config.dictionary()) {
                jinja::setValue(entries, key.string(), jinjaValue(value));
            }
            return jinja::Value(std::move(entries));
        }
        case Config::Kind::array: {
            jinja::ValueList items;
            items.reserve(config.array()->size());
            for (const Config& element : *config.array()) items.push_back(jinjaValue(element));
            return jinja::Value(std::move(items));
        }
        // The object's only key is the id written in decimal, for example "5" for id 5.
        case Config::Kind::token: {
            const auto& token = std::get<Config::Token>(config.value());
            return jinja::Value::object({{std::to_string(token.id), jinja::Value(token.text.string())}});
        }
        // Null leaves the switch and returns null, not undefined.
        case Config::Kind::null:
            break;
    }
    return jinja::Value::null();
}

}  // namespace tokenizers
