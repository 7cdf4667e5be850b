#pragma once

// A program started by a test, stopped (SIGTERM, then SIGKILL) when the
// object goes away. The child dies with the test process even when the test
// crashes. Its standard output can be read line by line; standard error goes
// to a log file (or /dev/null).
//
// Not safe for concurrent use: one thread owns a ChildProcess.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorand_test {

struct ChildOptions {
    std::vector<std::string> environment;  // NAME=value entries put before the inherited ones
    bool captureOutput = false;            // a pipe from the child's standard output
    std::optional<std::filesystem::path> log;  // standard error (and output when not captured)
    std::vector<int> keepDescriptors;      // inherited descriptors besides 0, 1, 2
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output (without its newline), or nothing when
    // the time-out passes or the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    // True once the child has exited (reaps it and keeps its status).
    bool exited();

    // Waits for the child to exit on its own; its exit status, or -1 when it
    // was killed by a signal or did not exit in time (then it is stopped).
    int wait(std::chrono::milliseconds timeout);

    // Stops the child and waits for it; safe to call twice.
    void stop();

    // Full path of a program on PATH, or nothing.
    static std::optional<std::filesystem::path> findProgram(const std::string& name);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = -1;
    std::string buffer_;
};

void pauseBriefly();

// Waits until the condition holds, polling with a short pause; false when the
// time-out passes first.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pauseBriefly();
    }
}

}  // namespace velmorand_test
