/*
 * Starts and supervises a test's child program. The constructor finds the program, forks, and the
 * child redirects its descriptors and execs; the parent keeps the pid and, when asked, the read
 * end of an output pipe. readLine buffers that pipe and splits it into lines, exited reaps without
 * blocking and keeps the status, and wait and stop build on exited through waitUntil. stop, also
 * run by the destructor, signals the child's whole process group and turns to SIGKILL after five
 * seconds.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmorand_test {

namespace {

// The pointers point into the strings, so those must outlive the result and not be resized; the
// trailing null ends the list as execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

[[noreturn]] void execChild(std::vector<std::string> arguments, std::vector<std::string> environment,
                            const ChildOptions& options, int outputWrite, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before PR_SET_PDEATHSIG took effect, and then no signal would ever
    // come; a changed parent pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    // Without a log file, standard error and uncaptured output go to /dev/null.
    const int log = options.log ? ::open(options.log->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644) : null;
    ::dup2(null, STDIN_FILENO);
    ::dup2(outputWrite >= 0 ? outputWrite : log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Clearing FD_CLOEXEC is what lets these descriptors survive execve.
    for (const int fd : options.keepDescriptors) ::fcntl(fd, F_SETFD, 0);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace

void pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

std::optional<std::filesystem::path> ChildProcess::findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // Without PATH the search uses /usr/bin:/bin, and /usr/libexec is always tried last.
    std::string directories = path ? path : "/usr/bin:/bin";
    directories += ":/usr/libexec";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = directories.find(':', start);
        const std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry, as in "a::b", stands for the current directory.
        const auto candidate = std::filesystem::path(directory.empty() ? "." : directory) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options) {
    const auto program = findProgram(arguments.at(0));
    if (!program) throw std::runtime_error(arguments[0] + " is not installed");
    std::vector<std::string> argv(arguments);
    argv[0] = program->string();
    std::vector<std::string> environment(options.environment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);

    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of the exec'd program; the child's dup2 onto standard output
    // makes a copy without the flag.
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Taken before fork so the child can compare it with its getppid.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + arguments[0]);
    if (pid_ == 0) execChild(std::move(argv), std::move(environment), options, pipeFds[1], parent);
    if (options.captureOutput) {
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
    }
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (output_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd descriptor{output_, POLLIN, 0};
        // A time-out or an interrupted poll loops back, where the deadline check ends the call.
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        // End of output or a read error closes the pipe; complete lines already buffered are still
        // returned before nothing is.
        if (got <= 0) {
            ::close(output_);
            output_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by a signal keeps -1; clearing pid_ makes later calls return true without
        // waitpid.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }
    return false;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (!waitUntil([this] { return exited(); }, timeout)) {
        stop();
        return -1;
    }
    return status_;
}

void ChildProcess::stop() {
    if (pid_ > 0) {
        // The whole group: a bus daemon's activated services go with it.
        ::kill(-pid_, SIGTERM);
        if (!waitUntil([this] { return exited(); }, std::chrono::seconds(5))) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

}  // namespace velmorand_test
