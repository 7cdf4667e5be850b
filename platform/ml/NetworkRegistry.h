#pragma once

// The table of network kinds a compiled model can name. The Whisper networks
// are registered from the start; tests may add scripted networks of their own.
// Every member takes the registry's lock: safe from any thread. make() runs
// the factory outside the lock, on a copy taken under it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Network.h"

namespace platform {

class NetworkRegistry {
public:
    static NetworkRegistry& shared();

    // Adds or replaces the factory for `kind`.
    void add(std::string kind, NetworkFactory factory);
    void remove(std::string_view kind);
    bool contains(std::string_view kind) const;
    std::vector<std::string> kinds() const;

    // Builds the network the manifest names; throws unknownNetwork when no
    // factory is registered for it.
    std::unique_ptr<Network> make(const ModelManifest& manifest, std::shared_ptr<const WeightFile> weights) const;

private:
    NetworkRegistry();
    struct State;
    State& state() const;
};

}  // namespace platform
