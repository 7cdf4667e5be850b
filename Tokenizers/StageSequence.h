#pragma once

// Builds the members of a "Sequence" stage section: every element of the
// array under `key` through the stage's factory, skipping elements that give
// no stage (no "type"). A value that is not an array is a configuration
// error with `missingMessage`.

#include <memory>
#include <string>
#include <vector>

#include "Hub/Config.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

template <typename Stage, typename Factory>
std::vector<std::unique_ptr<Stage>> buildSequenceMembers(const hub::Config& config, const char* key,
                                                         const char* missingMessage, Factory&& factory) {
    const hub::Config::Array* sections = config[key].array();
    if (sections == nullptr) throw ConfigurationError(missingMessage);
    std::vector<std::unique_ptr<Stage>> members;
    for (const hub::Config& section : *sections) {
        if (std::unique_ptr<Stage> member = factory(section)) members.push_back(std::move(member));
    }
    return members;
}

}  // namespace tokenizers
