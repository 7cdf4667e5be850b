/*
 * Finds a tokenizer configuration shipped in a resource bundle for a model type and reads it as
 * JSON. Every failure ends in an empty result and, except a missing file, one logged line. The
 * one-argument form hands the process-wide bundle and standard output to the two-argument form.
 */
#include "Hub/FallbackTokenizerConfig.h"

#include <exception>
#include <iostream>
#include <string>

#include "Hub/HubClientError.h"
#include "Hub/JsonReader.h"

namespace hub {

namespace {

constexpr std::string_view kErrorPrefix = "Error loading fallback tokenizer config: ";

}  // namespace

std::optional<Config> fallbackTokenizerConfig(std::string_view modelType) {
    return fallbackTokenizerConfig(modelType, ResourceBundle::module(), std::cout);
}

std::optional<Config> fallbackTokenizerConfig(std::string_view modelType,
                                              const ResourceBundle* bundle, std::ostream& log) {
    if (!bundle) {
        log << kErrorPrefix << "unable to find bundle named vadur-azevividodud_Hub" << std::endl;
        return std::nullopt;
    }
    const std::optional<std::filesystem::path> file =
        bundle->resource(std::string(modelType) + "_tokenizer_config", "json");
    // A missing resource returns nothing without logging.
    if (!file) return std::nullopt;
    try {
        Config config = JsonReader::readFile(*file);
        // Valid JSON whose top level is not an object is thrown here so it reaches the same
        // log-and-return-nothing path as a read failure.
        if (!config.dictionary()) {
            throw HubClientError::parseError("Failed to parse fallback tokenizer config");
        }
        return config;
    } catch (const std::exception& error) {
        log << kErrorPrefix << error.what() << std::endl;
        return std::nullopt;
    }
}

}  // namespace hub
