#include "Tokenizers/AutoTokenizer.h"

#include <functional>
#include <unordered_map>

#include "Hub/LanguageModelConfigurationFromHub.h"
#include "Tokenizers/LlamaPreTrainedTokenizer.h"
#include "Tokenizers/TokenizerError.h"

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
            return found->second(tokenizerConfig, tokenizerData, strict);
        }
    }
    return std::make_unique<PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
}

std::unique_ptr<PreTrainedTokenizer> AutoTokenizer::fromPretrained(const std::string& pretrained, hub::HubApi hubApi,
                                                                   bool strict) {
    const hub::LanguageModelConfigurationFromHub configuration(pretrained, "main", std::move(hubApi));
    const std::optional<hub::Config> tokenizerConfig = configuration.tokenizerConfig();
    if (!tokenizerConfig) throw TokenizerError::missingConfig();
    return from(*tokenizerConfig, configuration.tokenizerData(), strict);
}

std::unique_ptr<PreTrainedTokenizer> AutoTokenizer::fromModelFolder(const std::filesystem::path& modelFolder,
                                                                    hub::HubApi hubApi, bool strict) {
    const hub::LanguageModelConfigurationFromHub configuration(modelFolder, std::move(hubApi));
    const std::optional<hub::Config> tokenizerConfig = configuration.tokenizerConfig();
    if (!tokenizerConfig) throw TokenizerError::missingConfig();
    return std::make_unique<PreTrainedTokenizer>(*tokenizerConfig, configuration.tokenizerData(), strict);
}

}  // namespace tokenizers
