#pragma once

// Starts the loopback test hub (hub_server.py) in a fresh folder and stops
// it again; tests describe repositories and faults through hub.json and
// read back what the server received.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hub::testing {

// A commit hash the test repositories use.
inline constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
inline constexpr int64_t kMiB = 1024 * 1024;

// The whole file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

struct LoggedRequest {
    std::string host;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    // Exact (case-sensitive) header name, as the server received it.
    std::optional<std::string> header(const std::string& name) const;
};

// Ends the test program with a failure when it is still alive `limit` after
// construction: a call that blocks for ever would otherwise leave a thread
// no test can join. The limit is far beyond what the guarded call needs, so
// a passing run never comes near it.
class HangGuard {
public:
    HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(60));
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

class TestHub {
public:
    TestHub();
    ~TestHub();
    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& root() const { return root_; }
    // A scratch folder for the client side (download base and such).
    std::filesystem::path scratch() const { return root_ / "client"; }

    // Writes a repository file below root/<kind>/<id>/.
    void addFile(const std::string& repoKey, const std::string& relative, const std::string& content);
    // The hub description (see hub_server.py); the server reads it per request.
    nlohmann::json& hub() { return hub_; }
    void publish();

    std::vector<LoggedRequest> requests() const;
    void clearLog();

    static std::string patternContent(size_t size, unsigned seed = 1);

private:
    std::filesystem::path root_;
    nlohmann::json hub_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

}  // namespace hub::testing
