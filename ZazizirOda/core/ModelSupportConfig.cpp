/*
 * Converts model-support rows to and from JSON, and maps a device identifier to the models it
 * supports. The config constructor may merge built-in fallback rows into the given ones. It then
 * collects every supported model into `knownModels` and rebuilds each row's disabled list as the
 * known models that row does not support. It also adds a default row that supports all of them.
 * `modelSupport` picks the row whose identifier is the longest prefix of the device identifier,
 * and otherwise returns the default. Serialisation writes only name, version and rows, since the
 * derived lists are rebuilt on load.
 */
#include "ZazizirOda/core/ModelSupportConfig.h"

#include <algorithm>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/CollectionExtensions.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {

ModelSupport::ModelSupport(std::string defaultModel, std::vector<std::string> supported,
                           std::vector<std::string> disabled)
    : defaultModel(std::move(defaultModel)), supported(std::move(supported)), disabled(std::move(disabled)) {}

OrderedJSON ModelSupport::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    // The disabled list is not written, because `ModelSupportConfig`'s constructor recomputes it
    // from the supported lists.
    object["default"] = defaultModel;
    object["supported"] = supported;
    return object;
}

ModelSupport ModelSupport::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    // No disabled list is read, so whatever the JSON holds for it is ignored.
    return ModelSupport(json::readString(o.required("default"), o.keyPath("default")),
                        json::readStringArray(o.required("supported"), o.keyPath("supported")));
}

DeviceSupport::DeviceSupport(std::optional<std::string> chips, std::vector<std::string> identifiers,
                             ModelSupport models)
    : chips(std::move(chips)), identifiers(std::move(identifiers)), models(std::move(models)) {}

OrderedJSON DeviceSupport::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    // The key is omitted when `chips` is absent, which matches `fromJSON` reading it as optional.
    if (chips) object["chips"] = *chips;
    object["identifiers"] = identifiers;
    object["models"] = models.toJSON();
    return object;
}

DeviceSupport DeviceSupport::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    std::optional<std::string> chips;
    if (const OrderedJSON* text = o.optional("chips")) chips = json::readString(*text, o.keyPath("chips"));
    auto identifiers = json::readStringArray(o.required("identifiers"), o.keyPath("identifiers"));
    auto models = ModelSupport::fromJSON(o.required("models"), o.keyPath("models"));
    return DeviceSupport(std::move(chips), std::move(identifiers), std::move(models));
}

namespace {

// The repo name matches when it appears anywhere inside the fallback repo name, not only when the
// two are equal.
bool fallbackNameContains(std::string_view repoName) {
    // An empty name is contained in every text, but never counts as a match.
    if (repoName.empty()) return false;
    return std::string_view(Constants::fallbackRepoName).find(repoName) != std::string_view::npos;
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> rows, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)) {
    // The fallback rows are merged only when they are requested and the repo name matches;
    // otherwise the given rows are used exactly as they are.
    if (includeFallback && fallbackNameContains(repoName_)) {
        deviceSupports = mergeDeviceSupport(rows, Constants::fallbackModelSupportConfig().deviceSupports);
    } else {
        deviceSupports = std::move(rows);
    }

    std::vector<std::string> allSupported;
    for (const DeviceSupport& row : deviceSupports) {
        allSupported.insert(allSupported.end(), row.models.supported.begin(), row.models.supported.end());
    }
    // The supported lists are concatenated in row order before they are passed to `orderedSet`.
    knownModels = orderedSet(allSupported);

    for (DeviceSupport& row : deviceSupports) {
        std::unordered_set<std::string> supported(row.models.supported.begin(), row.models.supported.end());
        // Any disabled list the row arrived with is discarded. Example: known models [a, b, c] and
        // a row supporting [b] give disabled [a, c], in `knownModels` order.
        row.models.disabled.clear();
        for (const std::string& model : knownModels) {
            if (!supported.contains(model)) row.models.disabled.push_back(model);
        }
    }

    // The default row has no identifiers, so the prefix search never matches it; it is returned
    // only when no other row matches.
    defaultSupport = DeviceSupport(std::nullopt, {}, ModelSupport("openai_whisper-base", knownModels, {}));
}

// Each remote row is paired with the first fallback row that shares any of its identifiers. The
// merged row keeps the remote row's chips, identifiers and default model, and its supported list
// is the remote models followed by the fallback ones, passed through `orderedSet`. Example: remote
// [A1] supporting [x], with fallback [A1, A2] supporting [y, x], gives [A1] built from [x, y, x].
// That fallback row is then left out entirely, so A2 is not kept.
std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
    std::unordered_set<std::string> remoteIdentifiers;
    for (const DeviceSupport& row : remote) remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());

    std::vector<DeviceSupport> merged;
    // The reserve is an upper bound: every remote row plus every fallback row.
    merged.reserve(remote.size() + fallback.size());
    for (const DeviceSupport& remoteRow : remote) {
        auto sharesIdentifier = [&](const DeviceSupport& fallbackRow) {
            return std::any_of(fallbackRow.identifiers.begin(), fallbackRow.identifiers.end(), [&](const auto& id) {
                return std::find(remoteRow.identifiers.begin(), remoteRow.identifiers.end(), id) !=
                       remoteRow.identifiers.end();
            });
        };
        auto match = std::find_if(fallback.begin(), fallback.end(), sharesIdentifier);
        if (match == fallback.end()) {
            merged.push_back(remoteRow);
            continue;
        }
        std::vector<std::string> supported = remoteRow.models.supported;
        supported.insert(supported.end(), match->models.supported.begin(), match->models.supported.end());
        merged.emplace_back(remoteRow.chips, remoteRow.identifiers,
                            ModelSupport(remoteRow.models.defaultModel, orderedSet(supported), {}));
    }
    // Fallback rows that share no identifier with any remote row are appended after all the remote
    // rows.
    for (const DeviceSupport& fallbackRow : fallback) {
        bool shared = std::any_of(fallbackRow.identifiers.begin(), fallbackRow.identifiers.end(),
                                  [&](const auto& id) { return remoteIdentifiers.contains(id); });
        if (!shared) merged.push_back(fallbackRow);
    }
    return merged;
}

ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const {
    const DeviceSupport* bestRow = nullptr;
    std::size_t bestLength = 0;
    for (const DeviceSupport& row : deviceSupports) {
        for (const std::string& identifier : row.identifiers) {
            // Identifiers are matched as prefixes. For device "Ab12,3", both "Ab1" and "Ab12"
            // match, and "Ab12" wins as the longer one; on equal lengths, the first row found is
            // kept.
            if (!deviceIdentifier.starts_with(identifier)) continue;
            // Only a strictly longer match replaces the kept one.
            if (bestRow == nullptr || identifier.size() > bestLength) {
                bestRow = &row;
                bestLength = identifier.size();
            }
        }
    }
    if (bestRow != nullptr) {
        // The level is tested first, so the identifier list is built only when debug messages will
        // actually be written.
        if (Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug)) {
            std::string list = "[";
            for (std::size_t i = 0; i < bestRow->identifiers.size(); ++i) {
                if (i > 0) list += ", ";
                list += "\"" + bestRow->identifiers[i] + "\"";
            }
            list += "]";
            Logging::debug("Matched " + std::string(deviceIdentifier) + " to devices: " + list);
        }
        return bestRow->models;
    }
    Logging::info("No device support found for " + std::string(deviceIdentifier) + ", using default");
    return defaultSupport.models;
}

OrderedJSON ModelSupportConfig::toJSON() const {
    OrderedJSON object = OrderedJSON::object();
    object["name"] = repoName_;
    object["version"] = repoVersion_;
    OrderedJSON rows = OrderedJSON::array();
    for (const DeviceSupport& row : deviceSupports) rows.push_back(row.toJSON());
    object["device_support"] = std::move(rows);
    return object;
}

std::string ModelSupportConfig::toJSONString() const {
    return json::serialize(toJSON());
}

ModelSupportConfig ModelSupportConfig::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    auto name = json::readString(o.required("name"), o.keyPath("name"));
    auto version = json::readString(o.required("version"), o.keyPath("version"));
    auto rows = json::readArray(o.required("device_support"), o.keyPath("device_support"),
                                [](const OrderedJSON& row, std::string_view rowPath) {
                                    return DeviceSupport::fromJSON(row, rowPath);
                                });
    // Configs loaded from JSON always ask for the fallback merge; the repo name then decides
    // whether it happens.
    return ModelSupportConfig(std::move(name), std::move(version), std::move(rows), true);
}

ModelSupportConfig ModelSupportConfig::fromJSONString(std::string_view text) {
    return fromJSON(json::parse(text));
}

}  // namespace zaziziroda
