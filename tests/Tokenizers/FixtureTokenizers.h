#pragma once

// Loads the real tokenizers copied under tests/data/tokenizers/.

#include <filesystem>
#include <memory>
#include <string>

#include "Hub/Config.h"
#include "Tokenizers/PreTrainedTokenizer.h"

namespace tokenizers::testing {

struct FixtureConfigs {
    hub::Config tokenizerConfig;
    hub::Config tokenizerData;
};

std::filesystem::path fixtureFolder(const std::string& family);

// The family's "tokenizer_config.json" (an empty object when the folder has
// none) and "tokenizer.json". A configuration without "tokenizer_class" is
// completed from the hub's fallback configuration for the model type in
// "config.json", as the hub's configuration loading does.
FixtureConfigs loadFixture(const std::string& family);

// The family's tokenizer through AutoTokenizer, strict. Loaded once per
// process and shared.
std::shared_ptr<const PreTrainedTokenizer> fixtureTokenizer(const std::string& family);

}  // namespace tokenizers::testing
