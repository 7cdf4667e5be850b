#pragma once

// Fallback tokenizer configurations: for a model type (the "model_type" of a
// model's config.json, used exactly as written), the configuration shipped
// as "<model type>_tokenizer_config.json" in the resource bundle.

#include <iosfwd>
#include <optional>
#include <string_view>

#include "Hub/Config.h"
#include "Hub/ResourceBundle.h"

namespace hub {

// The fallback for `modelType` from the process-wide bundle, as a
// dictionary Config. Never fails:
// - no file for the model type: nothing, silently;
// - an unreadable file, invalid JSON, or a top level that is not an object:
//   nothing, after one line on standard output,
//   "Error loading fallback tokenizer config: " and the error's description
//   (for a wrong top level "Parse error: Failed to parse fallback tokenizer
//   config");
// - no bundle installed: nothing, after the line
//   "Error loading fallback tokenizer config: unable to find bundle named
//   vadur-azevividodud_Hub".
// Files are read anew on every call.
std::optional<Config> fallbackTokenizerConfig(std::string_view modelType);

// The same with an explicit bundle (nullptr: none found) and message stream.
std::optional<Config> fallbackTokenizerConfig(std::string_view modelType,
                                              const ResourceBundle* bundle, std::ostream& log);

}  // namespace hub
