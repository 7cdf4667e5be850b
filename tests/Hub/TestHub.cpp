/*
 * Runs a Python hub server as a child process against a private temporary directory and gives
 * tests helpers around it. The constructor writes hub.json, spawns python3 on pipes and reads the
 * "PORT" line for the port. Tests add files, edit hub_ and publish() it, then inspect what the
 * server logged through requests() and clearLog(). The destructor closes the child's stdin, waits,
 * escalates to SIGTERM and then SIGKILL, and deletes the directory. HangGuard ends the whole
 * process if a guarded scope outlives its time limit.
 */
#include "tests/Hub/TestHub.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hub::testing {
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Exact, case-sensitive match. When a name repeats, the first value wins.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The predicate ignores spurious wakeups. On timeout, _Exit ends the process without unwinding, so
// a deadlocked test fails instead of hanging the run.
HangGuard::HangGuard(std::string what, std::chrono::seconds limit) {
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "FAILED: %s is still blocked after %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before notifying, so the watcher cannot miss it. The join keeps the
        // thread from outliving the members it uses.
        finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
}

TestHub::TestHub() {
    std::random_device random;
    // The process id plus a random number keep concurrent test processes apart.
    root_ = fs::temp_directory_path() / ("velmorand-hub-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root_ / "client");
    hub_ = {{"token", "secret"}, {"repos", nlohmann::json::object()}, {"faults", nlohmann::json::array()}};
    // Publishing before the spawn means hub.json already exists when the server starts.
    publish();

    int toChild[2];
    int fromChild[2];
    // With O_CLOEXEC, only the ends that dup2 installs as stdin and stdout reach the child,
    // because dup2 clears the flag on its target.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string script = std::string(VELMORAND_SOURCE_DIR) + "/tests/Hub/hub_server.py";
    std::string rootArg = root_.string();
    std::string logArg = (root_ / "requests.log").string();
    const char* argv[] = {"python3", script.c_str(), "--root", rootArg.c_str(), "--log", logArg.c_str(), nullptr};
    int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) throw std::runtime_error("cannot start python3");
    // The parent keeps the write end of the child's stdin; closing it is the first step of
    // shutdown.
    stdinFd_ = toChild[1];

    std::string line;
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fromChild[0]);
    int contentPort = 0;
    if (std::sscanf(line.c_str(), "PORT %d %d", &port_, &contentPort) != 2) {
        throw std::runtime_error("the test hub did not start: " + line);
    }
}

TestHub::~TestHub() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (pid_ > 0) {
        int status = 0;
        // Polls up to 50 times at 20 ms. After the eleventh poll (about 220 ms) it sends SIGTERM.
        // A child still alive afterwards is killed and reaped with a blocking wait.
        for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (i == 10) ::kill(pid_, SIGTERM);
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, error);
}

void TestHub::addFile(const std::string& repoKey, const std::string& relative, const std::string& content) {
    fs::path path = root_ / repoKey / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void TestHub::publish() {
    fs::path temporary = root_ / "hub.json.tmp";
    std::ofstream(temporary) << hub_.dump();
    // Writing a temporary file then renaming it replaces hub.json in one step, so a reader never
    // sees half-written JSON.
    fs::rename(temporary, root_ / "hub.json");
}

std::vector<LoggedRequest> TestHub::requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(root_ / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        // Each line is one JSON object, with headers stored as [name, value] pairs in order. A
        // malformed line makes parse throw.
        auto entry = nlohmann::json::parse(line);
        LoggedRequest request{entry["host"], entry["method"], entry["path"], {}};
        for (const auto& field : entry["headers"]) request.headers.emplace_back(field[0], field[1]);
        out.push_back(std::move(request));
    }
    return out;
}

void TestHub::clearLog() {
    // Opening with trunc empties the log, and the temporary stream closes at once.
    std::ofstream(root_ / "requests.log", std::ios::trunc);
}

std::string TestHub::patternContent(size_t size, unsigned seed) {
    std::string content(size, '\0');
    std::mt19937 generator(seed);
    // Each 32-bit draw fills four bytes, lowest byte first. For size 6, two draws are used and the
    // last two bytes of the second are dropped. The same seed and size always give the same
    // content.
    for (size_t i = 0; i < size; i += 4) {
        uint32_t word = generator();
        for (size_t k = 0; k < 4 && i + k < size; ++k) content[i + k] = static_cast<char>(word >> (8 * k));
    }
    return content;
}

}  // namespace hub::testing
