#pragma once

// Watches whether the machine has a usable network path and answers the
// offline question of the snapshot. Path events come from a NetworkPathSource
// (netlink routes by default; tests drive a ManualNetworkPathSource) and are
// applied to the NetworkStateActor in the order they arrive.
//
// Threads: the sources and the state actor take their own locks, so the
// monitor may be asked and started from any thread. The netlink source
// delivers on a thread of its own; the manual one on the thread that pushes.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hub {

struct NetworkPath {
    bool satisfied = true;
    bool expensive = false;
    bool constrained = false;
};

class NetworkPathSource {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathSource() = default;
    // Starts delivering paths to `handler`, one at a time and in order.
    // Starting a running source again does nothing.
    virtual void start(Handler handler) = 0;
    // Stops delivering; no call of the handler runs after it returns.
    virtual void cancel() = 0;
};

// A source that reads the kernel's routing table through netlink: the path is
// satisfied while a default route exists (IPv4 or IPv6).
std::unique_ptr<NetworkPathSource> makeNetlinkPathSource();

// A source whose paths the caller pushes (tests, platforms without netlink).
class ManualNetworkPathSource final : public NetworkPathSource {
public:
    void start(Handler handler) override;
    void cancel() override;
    void push(const NetworkPath& path);

private:
    std::mutex mutex_;
    Handler handler_;
};

class NetworkStateActor {
public:
    bool isConnected() const;
    bool isExpensive() const;
    bool isConstrained() const;
    void update(const NetworkPath& path);
    // False whenever "CI_DISABLE_NETWORK_MONITOR" is exactly "1"; otherwise
    // whether the last path was unusable.
    bool shouldUseOfflineMode() const;

private:
    mutable std::mutex mutex_;
    bool isConnected_ = true;
    bool isExpensive_ = false;
    bool isConstrained_ = false;
};

class NetworkMonitor {
public:
    explicit NetworkMonitor(std::unique_ptr<NetworkPathSource> source = makeNetlinkPathSource());
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Installs the path handler and starts the source; harmless when running.
    void startMonitoring();
    NetworkStateActor& state() { return *state_; }

    // The process-wide monitor, created and started on first use.
    static std::shared_ptr<NetworkMonitor> shared();

private:
    std::shared_ptr<NetworkStateActor> state_;
    std::unique_ptr<NetworkPathSource> source_;
};

// The snapshot's decision: asks `monitor` every time, then lets the client's
// own setting win when it has one.
bool decideOfflineMode(std::optional<bool> useOfflineMode, NetworkMonitor& monitor);

}  // namespace hub
