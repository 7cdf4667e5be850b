/*
 * Starts a program with its stdin and stdout connected to pipes and gives it the parent's
 * environment plus extra entries. Output is read one line at a time, for example to get a "PORT n"
 * announcement. The exit status is collected by polling. The destructor closes both pipes and ends
 * a child that is still running, first with SIGTERM and then with SIGKILL.
 */
#include "tests/app/ui/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmorand::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps stray pipe ends out of the child. The copies that dup2 places on
    // descriptors 0 and 1 do not carry the flag, so those survive.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> args;
    // posix_spawn takes non-const char pointers; the strings in argv outlive the call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) merged.emplace_back(*entry);
    // The extra entries are appended after the inherited ones.
    for (const std::string& entry : environment) merged.push_back(entry);
    std::vector<char*> env;
    // The pointers refer into merged, so merged must not change before the spawn.
    for (std::string& entry : merged) env.push_back(entry.data());
    env.push_back(nullptr);
    // posix_spawnp searches PATH for the program and returns an error number instead of setting
    // errno.
    const int spawned = ::posix_spawnp(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps only the writing end of stdin and the reading end of stdout. Because the
    // child's ends are closed here, a read sees end of file once the child closes its output.
    stdinFd_ = toChild[1];
    stdoutFd_ = fromChild[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    // A negative exitStatus_ means the child has not been reaped, so it may still need a signal.
    if (pid_ > 0 && exitStatus_ < 0) {
        ::kill(pid_, SIGTERM);
        // The child gets three seconds after SIGTERM; after that it is killed and a blocking
        // waitpid reaps it.
        if (waitForExit(3000) < 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
}

std::string ChildProcess::readLine() {
    std::string line;
    char c;
    while (::read(stdoutFd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int ChildProcess::readPort() {
    const std::string line = readLine();
    int port = 0;
    // A line such as "PORT 8080" yields 8080; any other line throws.
    if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) throw std::runtime_error("no port announced: " + line);
    return port;
}

int ChildProcess::waitForExit(int milliseconds) {
    // The status is cached because a reaped pid cannot be waited for again.
    if (exitStatus_ >= 0) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by a signal maps to 128 plus the signal number; for example, SIGTERM (15)
            // gives 143.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        // Returns -1 on timeout after polling every 10 ms, and leaves the child unreaped.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace velmorand::testing
