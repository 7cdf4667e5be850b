#pragma once

// ZazizirOda: the one object through which a host uses the speech engine.
// Its class operations recommend a model variant for this machine and bring
// a variant folder from the model hub into the local cache:
//
//   ModelSupport support = ZazizirOda::recommendedModels();
//   std::filesystem::path folder = ZazizirOda::download(support.defaultModel);
//
// The class operations keep no state and may run on any thread at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Hub/Progress.h"
#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/ModelSupportConfig.h"

namespace zaziziroda {

class ZazizirOda {
public:
    // The repository of the engine's model variants.
    static constexpr std::string_view defaultModelRepo = "dorezirur/zaziziroda-coreml";

    using DownloadProgressCallback = std::function<void(const hub::Progress&)>;

    virtual ~ZazizirOda() = default;

    // The machine's hardware model text, the key of the model-support table.
    static std::string deviceName();

    // ---- Recommendation and download ----

    // The built-in table's entry for this machine. No network.
    static ModelSupport recommendedModels();
    // The entry for this machine in the repository's model-support file, or
    // in the built-in table when the file cannot be had. Never throws.
    static ModelSupport recommendedRemoteModels(
        const std::string& repo = std::string(defaultModelRepo),
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // The repository's model-support file merged with the built-in table; the
    // built-in table when the file is missing, cannot be fetched or cannot be
    // decoded (after a log line). Never throws. An absent endpoint means
    // Constants::defaultRemoteEndpoint().
    static ModelSupportConfig fetchModelSupportConfig(
        const std::string& repo = std::string(defaultModelRepo),
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // The variant folder names this machine supports that match any of the
    // globs, ordered by size.
    static std::vector<std::string> fetchAvailableModels(
        const std::string& repo = std::string(defaultModelRepo), const std::vector<std::string>& matching = {"*"},
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt,
        const std::string& remoteConfigName = std::string(Constants::defaultRemoteConfigName),
        const std::optional<std::string>& endpoint = std::nullopt);
    // Brings the repository's folder of `variant` into the cache below
    // `downloadBase` and answers it. The folder is the top-level folder whose
    // name ends in the variant: the one named exactly so when there are
    // several, else the one an "openai" narrowing leaves. The listing always
    // asks the hub. Throws the hub client's errors unchanged, and
    // WhisperError (modelsUnavailable) when no single folder is found.
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false,
                                          const std::string& repo = std::string(defaultModelRepo),
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::optional<std::string>& endpoint = std::nullopt,
                                          const DownloadProgressCallback& progressCallback = {});
};

}  // namespace zaziziroda
