#pragma once
// A helper program started by a test: its standard input is a pipe kept open
// for its lifetime, and the first line it prints (such as "PORT 4711") is read
// back. The destructor closes the pipe, sends SIGTERM and reaps the child,
// so no server outlives its test.
#include <sys/types.h>

#include <string>
#include <vector>

namespace velmorand::testing {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with `environment` entries
    // ("NAME=value") added to ours. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its standard output, without the newline ("" at end of output).
    std::string readLine();
    // The number in a first line of the form "PORT <n>".
    int readPort();
    pid_t pid() const { return pid_; }
    // Waits up to `milliseconds` for the child to end; its exit status, or -1 when it still runs.
    int waitForExit(int milliseconds);

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int exitStatus_ = -1;
};

}  // namespace velmorand::testing
