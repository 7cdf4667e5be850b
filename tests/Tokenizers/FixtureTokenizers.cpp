/*
 * Finds and loads the tokenizer fixture folders used by the tests, and builds one tokenizer per
 * family. loadFixture reads tokenizer_config.json, or an empty dictionary when that file is
 * absent, together with tokenizer.json, then fills in a fallback configuration for the model type.
 * fixtureTokenizer gives both configurations to AutoTokenizer and keeps the result in a map shared
 * by the whole process.
 */
#include "tests/Tokenizers/FixtureTokenizers.h"

#include <map>
#include <mutex>

#include "Hub/FallbackTokenizerConfig.h"
#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"

namespace tokenizers::testing {

std::filesystem::path fixtureFolder(const std::string& family) {
    return std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / family;
}

FixtureConfigs loadFixture(const std::string& family) {
    const std::filesystem::path folder = fixtureFolder(family);
    hub::Config config = std::filesystem::exists(folder / "tokenizer_config.json")
                             ? hub::JsonReader::readFile(folder / "tokenizer_config.json")
                             : hub::Config(hub::Config::Dictionary{});
    // The fallback is used only when tokenizerClass is null and config.json exists; a family
    // without either keeps its own configuration unchanged.
    if (config["tokenizerClass"].isNull() && std::filesystem::exists(folder / "config.json")) {
        const hub::Config model = hub::JsonReader::readFile(folder / "config.json");
        if (const auto modelType = model["modelType"].string()) {
            if (const auto fallback = hub::fallbackTokenizerConfig(*modelType)) {
                hub::Config::Dictionary merged = *fallback->dictionary();
                // insert_or_assign lets every key of the family's own configuration replace the
                // fallback's value for that key.
                for (const auto& [key, value] : *config.dictionary()) merged.insert_or_assign(key, value);
                config = hub::Config(std::move(merged));
            }
        }
    }
    return {config, hub::JsonReader::readFile(folder / "tokenizer.json")};
}

std::shared_ptr<const PreTrainedTokenizer> fixtureTokenizer(const std::string& family) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const PreTrainedTokenizer>> loaded;
    std::lock_guard lock(mutex);
    // A new family gets a null entry here, so the check below loads it; if loading throws, the
    // entry stays null and a later call tries again.
    auto& slot = loaded[family];
    if (!slot) {
        const FixtureConfigs configs = loadFixture(family);
        slot = AutoTokenizer::from(configs.tokenizerConfig, configs.tokenizerData, true);
    }
    return slot;
}

}  // namespace tokenizers::testing
