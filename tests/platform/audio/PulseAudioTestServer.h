#pragma once

// A private PulseAudio server for capture tests: its own runtime folder, a
// null sink whose monitor serves as the input device, and paplay to play a
// file into that sink. The server is started by the test and stopped when
// this object goes away; PULSE_SERVER points the client library at it
// meanwhile.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioInputDevice.h"

extern char** environ;

// Skips a test that needs the private sound server when its programs are
// missing, except under continuous integration (CI set), which installs them:
// there their absence fails the test instead of hiding it.
#define VELMORAND_NEEDS_TEST_SOUND_SERVER()                                                          \
    do {                                                                                             \
        if (auto reason = velmorand_test::PulseAudioTestServer::unavailableReason()) {                \
            if (std::getenv("CI") != nullptr) FAIL() << *reason;                                     \
            GTEST_SKIP() << *reason;                                                                 \
        }                                                                                            \
    } while (false)

namespace velmorand_test {

class PulseAudioTestServer {
public:
    static constexpr const char* kSinkName = "velmorand_test";

    // Full path of a program on PATH, or nothing.
    static std::optional<std::filesystem::path> findProgram(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::string directories = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= directories.size()) {
            const std::size_t end = directories.find(':', start);
            const std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::filesystem::path candidate = std::filesystem::path(directory.empty() ? "." : directory) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return std::nullopt;
    }

    // Why the server cannot run here (missing programs), or nothing.
    static std::optional<std::string> unavailableReason() {
        for (const char* program : {"pulseaudio", "paplay"}) {
            if (!findProgram(program)) return std::string(program) + " is not installed (Debian packages pulseaudio, pulseaudio-utils)";
        }
        return std::nullopt;
    }

    PulseAudioTestServer() {
        char pattern[] = "/tmp/velmorand-pulse-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("cannot create a folder for the test sound server");
        folder_ = made;
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::create_directories(folder_ / "home");
        socket_ = folder_ / "runtime" / "native";
        previousServer_ = std::getenv("PULSE_SERVER") ? std::optional<std::string>(std::getenv("PULSE_SERVER")) : std::nullopt;
        ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);

        const std::vector<std::string> arguments{
            findProgram("pulseaudio")->string(),
            "-n",  // no default configuration: only the modules below
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--system=no",
            "--log-target=file:" + (folder_ / "server.log").string(),
            "-L",
            "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
            "-L",
            std::string("module-null-sink sink_name=") + kSinkName + " rate=48000 channels=2",
        };
        server_ = spawn(arguments, {"XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(), "HOME=" + (folder_ / "home").string()});
        waitUntilReady();
    }

    ~PulseAudioTestServer() {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            int status = 0;
            ::waitpid(server_, &status, 0);
        }
        if (previousServer_) ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    // The monitor of the null sink: what is played into the sink can be captured there.
    platform::AudioInputDevice monitor() const {
        for (const auto& device : platform::listAudioInputDevices()) {
            if (device.name == std::string(kSinkName) + ".monitor") return device;
        }
        throw std::runtime_error("the test sink's monitor is missing");
    }

    // Plays a sound file into the null sink and waits until it has been played.
    void play(const std::filesystem::path& file) const {
        const pid_t player = spawn({findProgram("paplay")->string(), std::string("--device=") + kSinkName, file.string()}, {});
        int status = 0;
        ::waitpid(player, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("paplay failed to play " + file.string());
    }

private:
    static pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
        std::vector<std::string> environment(extraEnvironment);
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        std::vector<char*> argv, envp;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("cannot start " + arguments[0]);
        if (pid == 0) {
            // The child dies with the test process, even when a test crashes,
            // and keeps its chatter out of the test's output.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    void waitUntilReady() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a slow, shared CI machine
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                throw std::runtime_error("the test sound server exited; see its log");
            }
            if (std::filesystem::exists(socket_)) {
                try {
                    monitor();
                    return;
                } catch (const std::exception&) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the test sound server did not come up");
    }

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::optional<std::string> previousServer_;
    pid_t server_ = 0;
};

}  // namespace velmorand_test
