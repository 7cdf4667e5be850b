#pragma once

// Repository identifiers of the model hub.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// The kind of a repository. Its raw value ("models", "datasets", "spaces")
// is what goes into addresses, cache paths and encoded values.
enum class RepoType { models, datasets, spaces };

std::string_view rawValue(RepoType type) noexcept;
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<RepoType> repoTypeFromRawValue(std::string_view raw) noexcept;

// A repository: its identifier (used verbatim, e.g. "org/name") and kind.
// Operations that take a repository as a plain string mean Repo{id, models}.
struct Repo {
    std::string id;
    RepoType type = RepoType::models;
};

// Encoded as the raw value string; decoding anything but a known raw value
// fails with nlohmann::json::type_error.
void to_json(nlohmann::json& json, RepoType type);
void from_json(const nlohmann::json& json, RepoType& type);
// Encoded as {"id": ..., "type": ...}; decoding needs both keys with the
// right types and fails with nlohmann's out_of_range or type_error.
void to_json(nlohmann::json& json, const Repo& repo);
void from_json(const nlohmann::json& json, Repo& repo);

}  // namespace hub
