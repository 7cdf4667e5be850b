#pragma once

// Hands every state a producer announces to any number of subscribers, each
// reading its own blocking stream. A new subscriber first receives the latest
// state, or the initial state when nothing has been announced yet, so it
// always learns where things stand; after that it receives every later
// state in broadcast order. Destroying the broadcaster ends every stream.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace hub {

template <typename T>
class Broadcaster {
    struct Channel {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        bool finished = false;

        void push(const T& state) {
            {
                std::lock_guard lock(mutex);
                if (finished) return;
                queue.push_back(state);
            }
            ready.notify_one();
        }
        void finish() {
            {
                std::lock_guard lock(mutex);
                finished = true;
            }
            ready.notify_all();
        }
    };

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

        std::optional<T> next() {
            std::unique_lock lock(channel_->mutex);
            channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->finished; });
            if (channel_->queue.empty()) return std::nullopt;
            T state = std::move(channel_->queue.front());
            channel_->queue.pop_front();
            return state;
        }

    private:
        std::weak_ptr<Core> core_;
        std::shared_ptr<Channel> channel_;
        uint64_t id_;
    };

    explicit Broadcaster(std::function<std::optional<T>()> initialState)
        : initialState_(std::move(initialState)), core_(std::make_shared<Core>()) {}

    ~Broadcaster() {
        std::lock_guard lock(core_->mutex);
        for (auto& [id, channel] : core_->channels) channel->finish();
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
