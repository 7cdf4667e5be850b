#pragma once
// Fetches the release feed over HTTP and answers whether a release newer than
// the running version exists. Blocking: run it on a worker thread. Each call
// is independent, so one checker may be used from several threads.
//
//   ReleaseFeedChecker checker(ReleaseFeedChecker::configuredFeedAddress());
//   UpdateCheckResult result = checker.check("0.1.0");  // throws ReleaseFeedError
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "app/ui/update/ReleaseFeed.h"

namespace velmorand::ui {

struct UpdateCheckResult {
    std::string currentVersion;
    std::optional<Release> newer;  // absent: the running version is the newest
};

class ReleaseFeedChecker {
public:
    // The placeholder address used when nothing is configured; like the
    // model hub's default it names no real service.
    static constexpr const char* defaultFeedAddress = "https://updates.velmorand.org/releases.json";
    // "VELMORAND_UPDATE_FEED" when set and not empty, else the default.
    static std::string configuredFeedAddress();

    explicit ReleaseFeedChecker(std::string feedAddress,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15));
    const std::string& feedAddress() const { return feedAddress_; }

    // Throws ReleaseFeedError: unreachable (bad address, network failure, or
    // `stop` requested: the transfer ends at once; the transport's error
    // nested in it), badStatus (anything but 200) or malformed (see
    // ReleaseFeed::parse).
    UpdateCheckResult check(const std::string& currentVersion, std::stop_token stop = {}) const;

private:
    std::string feedAddress_;
    std::chrono::milliseconds timeout_;
};

}  // namespace velmorand::ui
