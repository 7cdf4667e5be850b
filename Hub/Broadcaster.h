#pragma once

// Hands every state a producer announces to any number of subscribers, each
// reading its own blocking stream. A new subscriber first receives the latest
// state, or the initial state when nothing has been announced yet, so it
// always learns where things stand; after that it receives every later
// state in broadcast order. Destroying the broadcaster ends every stream.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/BlockingQueue.h"

namespace hub {

template <typename T>
class Broadcaster {
    // One subscriber's states; closed when the broadcaster goes.
    using Channel = platform::BlockingQueue<T>;

    struct Core {
        std::mutex mutex;
        std::optional<T> latest;
        std::map<uint64_t, std::shared_ptr<Channel>> channels;
        uint64_t nextId = 0;
    };

public:
    // One subscriber's end. next() blocks until a state arrives; it gives
    // nothing once the broadcaster is gone and every state was read.
    class Stream {
    public:
        Stream(std::weak_ptr<Core> core, std::shared_ptr<Channel> channel, uint64_t id)
            : core_(std::move(core)), channel_(std::move(channel)), id_(id) {}
        ~Stream() {
            if (auto core = core_.lock()) {
                std::lock_guard lock(core->mutex);
                core->channels.erase(id_);
            }
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        std::optional<T> next() { return channel_->pop(); }

    private:
        std::weak_ptr<Core> core_;
        std::shared_ptr<Channel> channel_;
        uint64_t id_;
    };

    explicit Broadcaster(std::function<std::optional<T>()> initialState)
        : initialState_(std::move(initialState)), core_(std::make_shared<Core>()) {}

    ~Broadcaster() {
        std::lock_guard lock(core_->mutex);
        for (auto& [id, channel] : core_->channels) channel->close();
        core_->channels.clear();
    }

    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    void broadcast(const T& state) {
        std::lock_guard lock(core_->mutex);
        core_->latest = state;
        for (auto& [id, channel] : core_->channels) channel->push(state);
    }

    std::unique_ptr<Stream> subscribe() {
        auto channel = std::make_shared<Channel>();
        std::lock_guard lock(core_->mutex);
        uint64_t id = core_->nextId++;
        core_->channels.emplace(id, channel);
        if (core_->latest) {
            channel->push(*core_->latest);
        } else if (initialState_) {
            if (auto initial = initialState_()) channel->push(*initial);
        }
        return std::make_unique<Stream>(core_, channel, id);
    }

    size_t subscriberCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->channels.size();
    }

private:
    std::function<std::optional<T>()> initialState_;
    std::shared_ptr<Core> core_;
};

}  // namespace hub
