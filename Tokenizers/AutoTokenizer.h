#pragma once

// Makes a tokenizer from the two configuration values. The class name in
// "tokenizer_class" (every "Fast" removed) picks the tokenizer class:
// "LlamaTokenizer" builds a LlamaPreTrainedTokenizer, every other name (or
// none) a PreTrainedTokenizer, whose constructor picks the model.
//
//   auto tokenizer = tokenizers::AutoTokenizer::fromPretrained("org/model", hub::HubApi(), false);
//   std::vector<std::int64_t> ids = tokenizer->encode("Hello, world");
//   std::string text = tokenizer->decode(ids, true);  // special tokens skipped
//   auto local = tokenizers::AutoTokenizer::fromModelFolder("/path/to/model", hub::HubApi(), false);
//
// The functions keep no state and may run on any thread at once; the
// tokenizers they make are immutable and shared freely.

#include <filesystem>
#include <memory>
#include <string>

#include "Hub/Config.h"
#include "Hub/HubApi.h"
#include "Tokenizers/PreTrainedTokenizer.h"

namespace tokenizers {

namespace AutoTokenizer {
// Errors of the tokenizer's constructor pass through unchanged.
std::unique_ptr<PreTrainedTokenizer> from(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                                          bool strict);

// From the repository `pretrained` at revision "main", through the hub's
// configuration loading (its errors pass through unchanged); the class is
// chosen as above. TokenizerError::missingConfig when no tokenizer
// configuration can be found.
std::unique_ptr<PreTrainedTokenizer> fromPretrained(const std::string& pretrained, hub::HubApi hubApi, bool strict);

// From a local folder, likewise, but always a plain PreTrainedTokenizer: the
// class table is not consulted.
std::unique_ptr<PreTrainedTokenizer> fromModelFolder(const std::filesystem::path& modelFolder, hub::HubApi hubApi,
                                                     bool strict);
}  // namespace AutoTokenizer

}  // namespace tokenizers
