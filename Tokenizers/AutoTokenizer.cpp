/*
 * Picks a tokenizer implementation from the class name in a tokenizer configuration. A
 * function-local static table maps names to factories and is built once, on first use. from()
 * looks the configured name up after passing it through TokenizerModel::lookupName. It falls back
 * to the generic PreTrainedTokenizer when the name is absent, is not a string or is not in the
 * table.
 */
#include "Tokenizers/AutoTokenizer.h"

#include <functional>
#include <unordered_map>

#include "Tokenizers/LlamaPreTrainedTokenizer.h"

namespace tokenizers {

namespace {

using TokenizerConstructor =
    std::function<std::unique_ptr<PreTrainedTokenizer>(const hub::Config&, const hub::Config&, bool)>;

const std::unordered_map<std::string, TokenizerConstructor>& tokenizerClasses() {
    static const std::unordered_map<std::string, TokenizerConstructor> table{
        {"LlamaTokenizer",
         [](const hub::Config& config, const hub::Config& data, bool strict) -> std::unique_ptr<PreTrainedTokenizer> {
             return std::make_unique<LlamaPreTrainedTokenizer>(config, data, strict);
         }},
    };
    return table;
}

}  // namespace

std::unique_ptr<PreTrainedTokenizer> AutoTokenizer::from(const hub::Config& tokenizerConfig,
                                                         const hub::Config& tokenizerData, bool strict) {
    if (const std::optional<std::string> className = tokenizerConfig["tokenizerClass"].string()) {
        const auto& table = tokenizerClasses();
        if (const auto found = table.find(TokenizerModel::lookupName(*className)); found != table.end()) {
            // The factory receives both configurations and the strict flag as given.
            return found->second(tokenizerConfig, tokenizerData, strict);
        }
    }
    return std::make_unique<PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
}

}  // namespace tokenizers
