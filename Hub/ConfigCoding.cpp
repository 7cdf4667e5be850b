/*
 * Converts between Config and nlohmann::json in both directions. decode walks a parsed JSON tree
 * recursively, and decodeArray first checks for a [non-negative integer, string] pair to make a
 * token before building a plain array. to_json writes each Config case back, and nlohmann's
 * recursion through to_json handles nested dictionaries and arrays. Floats are widened through
 * their shortest decimal text so encoding adds no float noise. from_json replaces its target with
 * the decoded value.
 */
#include "Hub/ConfigCoding.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <limits>

namespace hub {

namespace {

// Declared ahead because decodeArray and decode call each other for nested arrays.
Config decode(const nlohmann::json& json);

// The double that the float's shortest decimal text denotes, so that the
// float nearest to 0.1 is written as 0.1 and not as 0.10000000149011612.
double widenByText(float f) {
    char buffer[64];
    // One byte is held back so the terminating NUL that strtod needs always fits.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer - 1, f);
    if (error != std::errc()) return static_cast<double>(f);
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

bool fitsSigned(const nlohmann::json& json) {
    // nlohmann reports unsigned numbers as number_integer too, so the signed case must exclude
    // them; an unsigned value fits only up to 9223372036854775807.
    if (json.is_number_integer() && !json.is_number_unsigned()) return true;
    return json.is_number_unsigned() &&
           json.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

Config decodeArray(const nlohmann::json& json) {
    // [unsigned id, text] is a token.
    if (json.size() == 2 && json[0].is_number_integer() && json[1].is_string()) {
        // An unsigned id is never negative and a signed one is checked, so [5, "a"] becomes token
        // 5 with text "a" while [-1, "a"] becomes an ordinary two-element array.
        const bool negative = !json[0].is_number_unsigned() && json[0].get<std::int64_t>() < 0;
        if (!negative) {
            return Config::makeToken(json[0].get<std::uint64_t>(),
                                     BinaryDistinctString(json[1].get_ref<const std::string&>()));
        }
    }
    Config::Array elements;
    elements.reserve(json.size());
    for (const nlohmann::json& element : json) elements.push_back(decode(element));
    return Config(std::move(elements));
}

Config decode(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::null:
            return Config();
        case nlohmann::json::value_t::boolean:
            return Config(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            if (fitsSigned(json)) return Config(json.get<std::int64_t>());
            // Unsigned values above the signed range, such as 18446744073709551615, become the
            // nearest float instead of wrapping.
            return Config(static_cast<float>(json.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return Config(static_cast<float>(json.get<double>()));
        case nlohmann::json::value_t::string:
            return Config(BinaryDistinctString(json.get_ref<const std::string&>()));
        case nlohmann::json::value_t::array:
            return decodeArray(json);
        case nlohmann::json::value_t::object: {
            Config::Dictionary entries;
            entries.reserve(json.size());
            for (const auto& [key, value] : json.items()) {
                // insert_or_assign keeps the later value when two JSON keys give equal key
                // strings.
                entries.insert_or_assign(BinaryDistinctString(key), decode(value));
            }
            return Config(std::move(entries));
        }
        default:  // binary, discarded
            return Config();
    }
}

}  // namespace

void to_json(nlohmann::json& json, const Config& config) {
    switch (config.kind()) {
        case Config::Kind::string:
            json = std::get<BinaryDistinctString>(config.value()).string();
            return;
        case Config::Kind::integer:
            json = std::get<std::int64_t>(config.value());
            return;
        case Config::Kind::boolean:
            json = std::get<bool>(config.value());
            return;
        case Config::Kind::floating:
            json = widenByText(std::get<float>(config.value()));
            return;
        case Config::Kind::null:
            json = nullptr;
            return;
        case Config::Kind::dictionary:
            json = nlohmann::json::object();
            // Each value is assigned through this same function by nlohmann's conversion, so
            // nesting of any depth is written.
            for (const auto& [key, value] : *config.dictionary()) json[key.string()] = value;
            return;
        case Config::Kind::array:
            json = nlohmann::json::array();
            for (const Config& element : *config.array()) json.push_back(element);
            return;
        case Config::Kind::token: {
            const auto& token = std::get<Config::Token>(config.value());
            json = nlohmann::json::array({token.id, token.text.string()});
            return;
        }
    }
}

void from_json(const nlohmann::json& json, Config& config) { config = decode(json); }

}  // namespace hub
