#pragma once

// A loaded compiled-model folder: its description, its (memory-mapped)
// weights and the network that runs it. Predictions are checked against the
// description and serialised: one model runs one prediction at a time.

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/ml/ModelManifest.h"
#include "platform/ml/Network.h"
#include "platform/ml/WeightFile.h"

namespace platform {

class CompiledModel {
public:
    // Loads "<folder>/model.json", maps its weight file and builds its
    // network. Throws MLError naming the file and the problem.
    static std::shared_ptr<CompiledModel> load(const std::filesystem::path& folder);

    CompiledModel(std::filesystem::path folder, ModelManifest manifest, std::shared_ptr<const WeightFile> weights,
                  std::unique_ptr<Network> network);

    const std::filesystem::path& folder() const { return folder_; }
    const ModelManifest& manifest() const { return manifest_; }

    // Checks that every declared input is present with its declared element
    // type and shape, and that every output buffer matches its declaration;
    // throws invalidInput otherwise. Then runs the network.
    void predict(const FeatureMap& inputs, const FeatureMap& outputs);

    Network& network() { return *network_; }

private:
    std::filesystem::path folder_;
    ModelManifest manifest_;
    std::shared_ptr<const WeightFile> weights_;
    std::unique_ptr<Network> network_;
    std::mutex mutex_;
};

}  // namespace platform
