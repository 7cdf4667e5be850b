/*
 * Maps network kind names to factories and builds the network named by a manifest's "network"
 * field. All registrations live in one mutex-guarded State shared by every registry object, and
 * each registry object registers the whisper networks when it is constructed.
 */
#include "platform/ml/NetworkRegistry.h"

#include <map>
#include <mutex>

#include "platform/ml/MLError.h"
#include "platform/ml/whisper/WhisperNetworks.h"

namespace platform {

struct NetworkRegistry::State {
    mutable std::mutex mutex;
    std::map<std::string, NetworkFactory, std::less<>> factories;
};

// A function-local static, so the state is built on first use and every NetworkRegistry instance
// works on the same factories.
NetworkRegistry::State& NetworkRegistry::state() const {
    static State instance;
    return instance;
}

NetworkRegistry::NetworkRegistry() { whisper::registerNetworks(*this); }

NetworkRegistry& NetworkRegistry::shared() {
    static NetworkRegistry registry;
    return registry;
}

void NetworkRegistry::add(std::string kind, NetworkFactory factory) {
    std::lock_guard lock(state().mutex);
    // Adding an existing kind replaces its factory.
    state().factories[std::move(kind)] = std::move(factory);
}

void NetworkRegistry::remove(std::string_view kind) {
    std::lock_guard lock(state().mutex);
    if (const auto found = state().factories.find(kind); found != state().factories.end()) state().factories.erase(found);
}

bool NetworkRegistry::contains(std::string_view kind) const {
    std::lock_guard lock(state().mutex);
    return state().factories.find(kind) != state().factories.end();
}

// Names come out sorted, since std::map keeps its keys in order.
std::vector<std::string> NetworkRegistry::kinds() const {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> names;
    for (const auto& entry : state().factories) names.push_back(entry.first);
    return names;
}

std::unique_ptr<Network> NetworkRegistry::make(const ModelManifest& manifest,
                                               std::shared_ptr<const WeightFile> weights) const {
    // The factory is copied under the lock and called after the lock is released, so building a
    // network does not hold the mutex and a concurrent remove cannot destroy the factory during
    // the call.
    NetworkFactory factory;
    {
        std::lock_guard lock(state().mutex);
        const auto found = state().factories.find(manifest.network);
        if (found == state().factories.end()) {
            throw MLError(MLErrorCode::invalidModel,
                                 manifest.sourceName + ": unknown network '" + manifest.network + "'");
        }
        factory = found->second;
    }
    return factory(manifest, std::move(weights));
}

}  // namespace platform
