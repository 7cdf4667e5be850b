#pragma once

// The early-stop flags of running decoding calls, one per call identifier.
// A decoding call sets its flag to false when it starts, the progress relay
// sets it to true when the host asks to stop, the loop reads it once per step
// and removes it when the call ends. Every operation is serialised.

#include <mutex>
#include <optional>
#include <unordered_map>

#include "ZazizirOda/core/Uuid.h"

namespace zaziziroda {

class EarlyStopActor {
public:
    EarlyStopActor() = default;
    EarlyStopActor(const EarlyStopActor&) = delete;
    EarlyStopActor& operator=(const EarlyStopActor&) = delete;

    // Stores the flag under the identifier, replacing any earlier one.
    void set(bool value, const Uuid& id) {
        std::lock_guard lock(mutex_);
        shouldStop_[id] = value;
    }

    // Replaces the identifier's flag only while it has one, so an answer that
    // arrives after its call ended leaves nothing behind; whether it did.
    bool update(bool value, const Uuid& id) {
        std::lock_guard lock(mutex_);
        auto found = shouldStop_.find(id);
        if (found == shouldStop_.end()) return false;
        found->second = value;
        return true;
    }

    // The identifier's flag, or false when it has none.
    bool get(const Uuid& id) const {
        std::lock_guard lock(mutex_);
        auto found = shouldStop_.find(id);
        return found != shouldStop_.end() && found->second;
    }

    // Removes the identifier's flag and returns it, or nothing when it had none.
    std::optional<bool> remove(const Uuid& id) {
        std::lock_guard lock(mutex_);
        auto found = shouldStop_.find(id);
        if (found == shouldStop_.end()) return std::nullopt;
        bool value = found->second;
        shouldStop_.erase(found);
        return value;
    }

    // How many calls hold a flag (calls in progress).
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return shouldStop_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<Uuid, bool> shouldStop_;
};

}  // namespace zaziziroda
