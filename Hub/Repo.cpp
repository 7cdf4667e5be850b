/*
 * Maps repository kinds to their raw strings and back, and gives nlohmann::json the to_json and
 * from_json functions it finds by argument-dependent lookup for RepoType and Repo. Decoding a
 * Repo's "type" key goes through the RepoType decoder.
 */
#include "Hub/Repo.h"

#include <nlohmann/json.hpp>

namespace hub {

std::string_view rawValue(RepoType type) noexcept {
    switch (type) {
        case RepoType::models:
            return "models";
        case RepoType::datasets:
            return "datasets";
        case RepoType::spaces:
            return "spaces";
    }
    // Reached only for a value outside the three enumerators, which falls back to the models raw
    // value.
    return "models";
}

std::optional<RepoType> repoTypeFromRawValue(std::string_view raw) noexcept {
    for (RepoType type : {RepoType::models, RepoType::datasets, RepoType::spaces}) {
        if (raw == rawValue(type)) return type;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, RepoType type) { json = std::string(rawValue(type)); }

void from_json(const nlohmann::json& json, RepoType& type) {
    const std::string raw = json.get<std::string>();
    std::optional<RepoType> parsed = repoTypeFromRawValue(raw);
    if (!parsed) {
        throw nlohmann::json::type_error::create(
            302, "cannot read a repository type from \"" + raw + "\"", &json);
    }
    type = *parsed;
}

void to_json(nlohmann::json& json, const Repo& repo) {
    // Object keys sort, so "id" is written before "type".
    json = nlohmann::json::object();
    json["id"] = repo.id;
    json["type"] = repo.type;
}

void from_json(const nlohmann::json& json, Repo& repo) {
    // Decoding into a local first leaves `repo` untouched when a key is missing or has the wrong
    // type.
    Repo decoded;
    json.at("id").get_to(decoded.id);
    json.at("type").get_to(decoded.type);
    repo = std::move(decoded);
}

}  // namespace hub
