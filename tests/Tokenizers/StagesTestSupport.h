#pragma once

#include <string>

#include "Hub/Config.h"
#include "Hub/JsonReader.h"

namespace tokenizers::testing {

// A configuration section written as JSON.
inline hub::Config section(const std::string& json) { return hub::JsonReader::read(json); }

}  // namespace tokenizers::testing
