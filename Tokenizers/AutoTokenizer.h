#pragma once

// Makes a tokenizer from the two configuration values. The class name in
// "tokenizer_class" (every "Fast" removed) picks the tokenizer class:
// "LlamaTokenizer" builds a LlamaPreTrainedTokenizer, every other name (or
// none) a PreTrainedTokenizer, whose constructor picks the model.

#include <memory>
#include <string>

#include "Hub/Config.h"
#include "Tokenizers/PreTrainedTokenizer.h"

namespace tokenizers {

namespace AutoTokenizer {
// Errors of the tokenizer's constructor pass through unchanged.
std::unique_ptr<PreTrainedTokenizer> from(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData,
                                          bool strict);
}  // namespace AutoTokenizer

}  // namespace tokenizers
