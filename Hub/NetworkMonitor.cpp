/*
 * Watches the Linux routing table over netlink and keeps a shared connected/expensive/constrained
 * state that callers read to decide on offline mode. NetlinkPathSource runs one thread that
 * reports whether a default route exists, once at start and again after each batch of link,
 * address or route events; cancel wakes that thread through an eventfd and joins it.
 * ManualNetworkPathSource instead forwards paths that are pushed by hand. NetworkMonitor starts
 * its source on construction and cancels it on destruction, and the source's handler holds the
 * state only weakly.
 */
#include "Hub/NetworkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace hub {
namespace {

// Asks the kernel for its routes and reports whether a default route exists.
std::optional<bool> hasDefaultRoute() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        rtmsg message;
    } request{};
    // NLM_F_DUMP asks for the whole table; with AF_UNSPEC it covers every family, and the reply
    // spans several messages that end with NLMSG_DONE.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_UNSPEC;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<char> buffer(32768);
    bool found = false;
    bool done = false;
    while (!done) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // A recv that fails or returns zero ends the dump early, and whatever has been found so
        // far is returned.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto length = static_cast<unsigned int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header->nlmsg_type != RTM_NEWROUTE) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
            // A default route has a destination prefix of length 0, as in "default via <gateway>";
            // only unicast IPv4 or IPv6 routes count.
            if (route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST &&
                (route->rtm_family == AF_INET || route->rtm_family == AF_INET6)) {
                found = true;
            }
        }
    }
    ::close(fd);
    return found;
}

class NetlinkPathSource final : public NetworkPathSource {
public:
    ~NetlinkPathSource() override { cancel(); }

    void start(Handler handler) override {
        std::lock_guard lock(mutex_);
        // A second start while the thread is running keeps the first handler and drops the new
        // one.
        if (thread_.joinable()) return;
        int events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (events < 0) return;  // no netlink: the state keeps its initial "connected"
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
        int wake = ::eventfd(0, EFD_CLOEXEC);
        if (wake < 0 || ::bind(events, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(events);
            if (wake >= 0) ::close(wake);
            return;
        }
        // The events socket now belongs to the thread, which closes it on exit; only the wake
        // descriptor stays here so that cancel can signal it.
        wake_ = wake;
        thread_ = std::thread([events, wake, handler = std::move(handler)] { watch(events, wake, handler); });
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        uint64_t one = 1;
        // Writing to the eventfd makes it readable, so the watcher's poll returns and the loop
        // breaks. The mutex stays held through the join, so a concurrent start waits until the
        // thread is gone.
        [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(wake_);
        wake_ = -1;
    }

private:
    // Delivers the path at start and after every routing or address change,
    // in order, on this one thread.
    static void watch(int events, int wake, const Handler& handler) {
        auto report = [&] {
            // The netlink source always reports expensive and constrained as false. When the route
            // query fails, nothing is delivered and the state keeps its last value.
            if (auto connected = hasDefaultRoute()) handler(NetworkPath{*connected, false, false});
        };
        report();
        std::vector<char> buffer(16384);
        for (;;) {
            pollfd fds[2] = {{events, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The wake descriptor is checked before the events socket, so a cancel ends the loop
            // even while route events are still pending.
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
            if (fds[0].revents & POLLIN) {
                // Drain what queued up, then look at the routes once.
                while (::recv(events, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                }
                report();
            }
        }
        ::close(events);
    }

    std::mutex mutex_;
    std::thread thread_;
    int wake_ = -1;
};

}  // namespace

std::unique_ptr<NetworkPathSource> makeNetlinkPathSource() { return std::make_unique<NetlinkPathSource>(); }

void ManualNetworkPathSource::start(Handler handler) {
    std::lock_guard lock(mutex_);
    // Only the first handler is kept, until a cancel clears it.
    if (!handler_) handler_ = std::move(handler);
}

void ManualNetworkPathSource::cancel() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

void ManualNetworkPathSource::push(const NetworkPath& path) {
    std::lock_guard lock(mutex_);
    // The handler runs while the lock is held, so cancel returns only after any delivery already
    // under way has finished.
    if (handler_) handler_(path);
}

bool NetworkStateActor::isConnected() const {
    std::lock_guard lock(mutex_);
    return isConnected_;
}

bool NetworkStateActor::isExpensive() const {
    std::lock_guard lock(mutex_);
    return isExpensive_;
}

bool NetworkStateActor::isConstrained() const {
    std::lock_guard lock(mutex_);
    return isConstrained_;
}

void NetworkStateActor::update(const NetworkPath& path) {
    std::lock_guard lock(mutex_);
    isConnected_ = path.satisfied;
    isExpensive_ = path.expensive;
    isConstrained_ = path.constrained;
}

bool NetworkStateActor::shouldUseOfflineMode() const {
    const char* disabled = std::getenv("CI_DISABLE_NETWORK_MONITOR");
    // Only the exact value "1" disables the monitor; any other value leaves the connectivity check
    // in force.
    if (disabled && std::string_view(disabled) == "1") return false;
    return !isConnected();
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkPathSource> source)
    : state_(std::make_shared<NetworkStateActor>()), source_(std::move(source)) {
    startMonitoring();
}

NetworkMonitor::~NetworkMonitor() {
    if (source_) source_->cancel();
}

void NetworkMonitor::startMonitoring() {
    if (!source_) return;
    // The handler holds the state weakly: an update that arrives after the
    // monitor is gone is ignored.
    std::weak_ptr<NetworkStateActor> weakState = state_;
    // A source that fails to start never calls this handler, so the state keeps its initial
    // values.
    source_->start([weakState](const NetworkPath& path) {
        if (auto state = weakState.lock()) state->update(path);
    });
}

std::shared_ptr<NetworkMonitor> NetworkMonitor::shared() {
    static std::shared_ptr<NetworkMonitor> monitor = std::make_shared<NetworkMonitor>();
    return monitor;
}

bool decideOfflineMode(std::optional<bool> useOfflineMode, NetworkMonitor& monitor) {
    bool networkSaysOffline = monitor.state().shouldUseOfflineMode();
    // The network state is queried even when a choice is given. With nullopt and no default route
    // the result is true; an explicit false stays false even when offline.
    return useOfflineMode.value_or(networkSaysOffline);
}

}  // namespace hub
