#pragma once

// The model-support table: for each family of devices, the speech model the
// engine recommends and the models it may run. It exists as the built-in
// table (Constants::fallbackModelSupportConfig()) and as a repository's
// model-support file ("config.json"), which decodes into the same type and is
// merged with the built-in rows when it describes the same repository.
// A plain value: const members may run concurrently; copy it to change it
// on another thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

// The models of one device family.
struct ModelSupport {
    std::string defaultModel;             // "default": the model id recommended for the device
    std::vector<std::string> supported;   // the model ids the device can run, in table order
    std::vector<std::string> disabled;    // the known model ids it cannot run (order unspecified)

    ModelSupport() = default;
    ModelSupport(std::string defaultModel, std::vector<std::string> supported,
                 std::vector<std::string> disabled = {});

    friend bool operator==(const ModelSupport&, const ModelSupport&) = default;

    // {"default": ..., "supported": [...]}; `disabled` is neither written nor read.
    OrderedJSON toJSON() const;
    static ModelSupport fromJSON(const OrderedJSON& value, std::string_view path = {});
};

// One row of the table.
struct DeviceSupport {
    std::optional<std::string> chips;      // display text of the chip family, such as "M2, M3, M4"
    std::vector<std::string> identifiers;  // hardware model identifier prefixes, such as "Mac14"
    ModelSupport models;

    DeviceSupport() = default;
    DeviceSupport(std::optional<std::string> chips, std::vector<std::string> identifiers, ModelSupport models);

    // {"chips"?: ..., "identifiers": [...], "models": {...}}; "chips" is left
    // out when absent and may be missing or null on reading.
    OrderedJSON toJSON() const;
    static DeviceSupport fromJSON(const OrderedJSON& value, std::string_view path = {});
};

// A whole table.
class ModelSupportConfig {
public:
    // Builds the table. When `includeFallback` is true and the built-in
    // repository name contains `repoName` (a non-empty substring), the rows are
    // merged with the built-in rows first. Then the known models, every row's
    // disabled list and the default row are computed from the rows.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    const std::string& repoName() const noexcept { return repoName_; }
    const std::string& repoVersion() const noexcept { return repoVersion_; }

    std::vector<DeviceSupport> deviceSupports;  // the rows, in lookup order
    std::vector<std::string> knownModels;       // every supported id, in order of first appearance
    DeviceSupport defaultSupport;               // the row used when no identifier matches

    // The models of the row whose identifier is the longest prefix of
    // `deviceIdentifier` (the first of equally long matches), or those of the
    // default row. Never fails.
    ModelSupport modelSupport(std::string_view deviceIdentifier) const;

    // {"name": ..., "version": ..., "device_support": [...]}. Decoding always
    // allows the merge with the built-in table.
    OrderedJSON toJSON() const;
    std::string toJSONString() const;
    static ModelSupportConfig fromJSON(const OrderedJSON& value, std::string_view path = {});
    static ModelSupportConfig fromJSONString(std::string_view text);

    // The merge of a repository's rows with fallback rows: remote rows first,
    // each extended by the supported models of the first fallback row that
    // shares an identifier with it, then every fallback row that shares no
    // identifier with any remote row.
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);

private:
    std::string repoName_;
    std::string repoVersion_;
};

}  // namespace zaziziroda
