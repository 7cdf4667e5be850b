#pragma once

#include <string>

#include "Hub/Config.h"
#include "Hub/JsonReader.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers::testing {

// A configuration section written as JSON.
inline hub::Config section(const std::string& json) { return hub::JsonReader::read(json); }

// The message of the configuration error that building a stage from `json`
// raises, or "no error".
template <typename Factory>
std::string configurationFailure(Factory&& factory, const std::string& json) {
    try {
        factory(section(json));
    } catch (const ConfigurationError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace tokenizers::testing
