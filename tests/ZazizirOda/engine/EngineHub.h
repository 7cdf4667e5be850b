#pragma once

// The loopback hub (tests/Hub/hub_server.py) serving what the engine
// downloads: the model repository with variant folders (generated weights or
// placeholder files), its model-support file, and the tokenizer repositories
// holding the fixture tokenizer files. Points "HF_ENDPOINT" at itself for the
// tokenizer's hub client and keeps the network monitor out of the way.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Hub/ScopedEnvironment.h"
#include "tests/Hub/TestHub.h"

namespace zaziziroda::test {

inline constexpr const char* kModelRepo = "dorezirur/zaziziroda-coreml";

class EngineHub {
public:
    EngineHub();

    std::string endpoint() const { return hub_.endpoint(); }
    // A folder for the client side (download bases).
    std::filesystem::path scratch() const { return hub_.scratch(); }
    hub::testing::TestHub& hub() { return hub_; }

    // Placeholder model files in `folder` of the model repository.
    void addPlaceholderVariant(const std::string& folder);
    // A generated model ("toy", "tiny", "base") in `folder`.
    void addGeneratedVariant(const std::string& folder, const std::string& size);
    void addModelFile(const std::string& relative, const std::string& content);
    // The fixture multilingual tokenizer as repository `repoId`.
    void addTokenizerRepo(const std::string& repoId);
    // Every request for the repository answers `status` from now on.
    void failRepo(const std::string& repoId, int status);
    void makePrivate(const std::string& repoId);

    // Paths of the requests the hub received.
    std::vector<std::string> requestPaths() const;

private:
    void ensureRepo(const std::string& repoId);

    hub::testing::TestHub hub_;
    hub::testing::ScopedEnvironment environment_;
};

// A loopback address on which nothing listens.
std::string refusingEndpoint();

}  // namespace zaziziroda::test
