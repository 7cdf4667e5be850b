#include "Hub/LanguageModelConfigurationFromHub.h"

#include "Hub/FallbackTokenizerConfig.h"
#include "Hub/HubClientError.h"
#include "Hub/JsonReader.h"
#include "Hub/UrlError.h"

#include <unicode/unistr.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace hub {
namespace {

namespace fs = std::filesystem;

// Runs `load` on a detached thread: destroying the object does not wait for
// (or cancel) a load under way.
template <typename Load>
std::shared_future<LanguageModelConfigurationFromHub::Configurations> startJob(Load load) {
    auto promise = std::make_shared<std::promise<LanguageModelConfigurationFromHub::Configurations>>();
    auto future = promise->get_future().share();
    std::thread([promise, load = std::move(load)]() mutable {
        try {
            promise->set_value(load());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

// Whether a file is there to be read. In the cache only a regular file at the
// name counts (a FIFO or a link there is no copy, and absent); in a folder of
// the user's anything counts, and what is no regular file after its links
// fails the reading with its name.
bool fileExists(const HubApi& hubApi, const fs::path& path) {
    std::error_code error;
    if (hubApi.linksAt(path) == platform::Links::notFollowed) {
        return fs::is_regular_file(fs::symlink_status(path, error));
    }
    return fs::exists(path, error);
}

// Reads one JSON file; errors other than the client's own become fileSystemError.
Config readJson(const HubApi& hubApi, const fs::path& path) {
    try {
        return hubApi.configuration(path);
    } catch (const HubClientError&) {
        throw;
    } catch (const std::exception&) {
        throw HubClientError::fileSystemError(std::current_exception());
    }
}

std::optional<std::string> readText(const HubApi& hubApi, const fs::path& path) {
    try {
        return JsonReader::readFileBytes(path, JsonReader::kMaxFileBytes, hubApi.linksAt(path));
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> chatTemplate(const HubApi& hubApi, const fs::path& folder) {
    fs::path jinja = folder / "chat_template.jinja";
    // Unreadable: no template, and the JSON file is not consulted.
    if (fileExists(hubApi, jinja)) return readText(hubApi, jinja);
    fs::path json = folder / "chat_template.json";
    if (!fileExists(hubApi, json)) return std::nullopt;
    try {
        return hubApi.configuration(json)["chatTemplate"].string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Config withEntry(const std::optional<Config>& config, const std::string& key, Config value) {
    Config::Dictionary entries;
    if (config && config->dictionary()) entries = *config->dictionary();
    entries.insert_or_assign(BinaryDistinctString(key), std::move(value));
    return Config(std::move(entries));
}

// The model type in capitalized form: the first letter of each word upper
// case, the others lower case ("GPT2" -> "Gpt2").
std::string capitalized(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower();
    unicode.toTitle(nullptr);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(std::string modelName, std::string revision,
                                                                     HubApi hubApi)
    : configPromise_(startJob([modelName = std::move(modelName), revision = std::move(revision),
                               hubApi = std::move(hubApi)] { return loadConfig(modelName, revision, hubApi); })) {}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(fs::path modelFolder, HubApi hubApi)
    : configPromise_(startJob([modelFolder = std::move(modelFolder), hubApi = std::move(hubApi)] {
          return loadConfig(modelFolder, hubApi);
      })) {}

std::optional<Config> LanguageModelConfigurationFromHub::modelConfig() const { return configurations().modelConfig; }

Config LanguageModelConfigurationFromHub::tokenizerData() const { return configurations().tokenizerData; }

std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
    const auto& model = configurations().modelConfig;
    if (!model) return std::nullopt;
    return (*model)["modelType"].string();
}

std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
    const auto& loaded = configurations().tokenizerConfig;
    auto type = modelType();
    if (!loaded) {
        if (!type) return std::nullopt;
        return fallbackTokenizerConfig(*type);
    }
    if ((*loaded)["tokenizerClass"].string()) return loaded;
    if (!type) return loaded;
    if (auto fallback = fallbackTokenizerConfig(*type)) {
        // Every entry of the fallback, plus the loaded keys it lacks.
        Config::Dictionary merged = fallback->dictionary() ? *fallback->dictionary() : Config::Dictionary{};
        if (loaded->dictionary()) {
            for (const auto& [key, value] : *loaded->dictionary()) merged.emplace(key, value);  // keeps the fallback's value on a shared key
        }
        return Config(std::move(merged));
    }
    return withEntry(loaded, "tokenizer_class", Config(capitalized(*type) + "Tokenizer"));
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(
    const std::string& modelName, const std::string& revision, const HubApi& hubApi) {
    fs::path folder;
    try {
        folder = hubApi.snapshot(Repo{modelName, RepoType::models}, revision,
                                 std::vector<std::string>{"config.json", "tokenizer_config.json", "chat_template.jinja",
                                                          "chat_template.json", "tokenizer.json"});
    } catch (const UrlError& error) {
        if (error.code() == UrlError::Code::resourceUnavailable) throw HubClientError::resourceNotFound(modelName);
        throw HubClientError::networkError(error);
    }
    return loadConfig(folder, hubApi);
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(
    const fs::path& modelFolder, const HubApi& hubApi) {
    Configurations result;
    if (fs::path path = modelFolder / "config.json"; fileExists(hubApi, path)) {
        result.modelConfig = readJson(hubApi, path);
    }
    fs::path tokenizer = modelFolder / "tokenizer.json";
    if (!fileExists(hubApi, tokenizer)) throw HubClientError::configurationMissing("tokenizer.json");
    result.tokenizerData = readJson(hubApi, tokenizer);
    if (fs::path path = modelFolder / "tokenizer_config.json"; fileExists(hubApi, path)) {
        result.tokenizerConfig = readJson(hubApi, path);
    }
    if (auto chat = chatTemplate(hubApi, modelFolder)) {
        result.tokenizerConfig = withEntry(result.tokenizerConfig, "chat_template", Config(*chat));
    }
    return result;
}

std::optional<Config> LanguageModelConfigurationFromHub::fallbackTokenizerConfig(std::string_view modelType) {
    return hub::fallbackTokenizerConfig(modelType);
}

}  // namespace hub
