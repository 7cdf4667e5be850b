#pragma once

// Gathers the configuration files a tokenizer needs ("config.json",
// "tokenizer_config.json", "tokenizer.json" and a chat template) from a hub
// repository or a local folder, and hands them out as Config values.
// Construction starts the load on a thread of its own and returns at once;
// every getter waits for it and rethrows its error, on every call.

#include "Hub/Config.h"
#include "Hub/HubApi.h"

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

class LanguageModelConfigurationFromHub {
public:
    struct Configurations {
        std::optional<Config> modelConfig;
        std::optional<Config> tokenizerConfig;
        Config tokenizerData;
    };

    // From the repository `modelName` (type models) at `revision`.
    LanguageModelConfigurationFromHub(std::string modelName, std::string revision, HubApi hubApi = HubApi::shared());
    // From a folder on disk.
    explicit LanguageModelConfigurationFromHub(std::filesystem::path modelFolder, HubApi hubApi = HubApi::shared());

    std::optional<Config> modelConfig() const;
    Config tokenizerData() const;
    // The model configuration's "modelType" (or "model_type") when it is a string.
    std::optional<std::string> modelType() const;
    // The tokenizer configuration, completed from the fallback for the model
    // type when it names no tokenizer class.
    std::optional<Config> tokenizerConfig() const;

    static Configurations loadConfig(const std::string& modelName, const std::string& revision, const HubApi& hubApi);
    static Configurations loadConfig(const std::filesystem::path& modelFolder, const HubApi& hubApi);
    static std::optional<Config> fallbackTokenizerConfig(std::string_view modelType);

private:
    const Configurations& configurations() const { return configPromise_.get(); }

    std::shared_future<Configurations> configPromise_;
};

}  // namespace hub
