#pragma once

// Config as an encodable and decodable value, through nlohmann::json.
//
// This is the structured-decoder path, which differs from JsonReader on
// purpose: here JSON booleans stay booleans, and a two-element array of an
// unsigned integer and a string becomes a token (at any depth). Integers
// within the signed 64-bit range become integers; every other number a
// 32-bit float. Decoding never fails.
//
// Encoding writes strings, integers, booleans, floats and null as single
// values, dictionaries as objects, arrays as arrays, and a token as the
// array [id, text], which decoding reads back as the same token.
//
// With these two functions nlohmann's own conversions work:
//   nlohmann::json j = config;   Config c = j.get<hub::Config>();

#include <nlohmann/json_fwd.hpp>

#include "Hub/Config.h"

namespace hub {

void to_json(nlohmann::json& json, const Config& config);
void from_json(const nlohmann::json& json, Config& config);

}  // namespace hub
