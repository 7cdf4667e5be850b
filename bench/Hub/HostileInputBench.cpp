// What hostile input costs the hub client: a repository listing of many
// names, and cache entries that are not regular files (FIFOs, a link to
// /dev/zero) where the snapshot expects its partial, record or final file.
// Each case runs in a child process of its own against the loopback test
// hub; the child asks for cancellation after --cancel-after seconds and is
// killed when it still runs after --give-up seconds. Printed per case: the
// outcome, the wall time, the CPU time and the child's peak RSS.
//
//   hub_hostile_bench [--names N] [--cancel-after S] [--give-up S] [--only CASE]
//
// Goal: every case ends by itself (no kill) within a second, a listing's
// cost stays proportional to the names the client accepts, and a
// cancellation is honoured within a second.

#include "Hub/HubApi.h"
#include "Hub/Sha256.h"
#include "tests/Hub/TestHub.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// ---- the child: one client operation ------------------------------------------

int runChild(const std::string& operation, const std::string& endpoint, const std::string& base,
             double cancelAfter) {
    hub::HubApiOptions options;
    options.endpoint = endpoint;
    options.downloadBase = fs::path(base);
    options.useOfflineMode = false;
    options.hfToken = "";
    options.networkMonitor = std::make_shared<hub::NetworkMonitor>(std::make_unique<hub::ManualNetworkPathSource>());
    hub::HubApi api(options);

    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread canceller([&](std::stop_token finished) {
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, finished, std::chrono::duration<double>(cancelAfter), [] { return false; })) {
            if (!finished.stop_requested()) stop.request_stop();
        }
    });
    try {
        if (operation == "listing") {
            auto names = api.getFilenames(hub::Repo{"bench/listing", hub::RepoType::models}, "main",
                                          std::vector<std::string>{"*"}, stop.get_token());
            std::printf("    listed %zu names\n", names.size());
        } else {
            api.snapshot(hub::Repo{"bench/repo", hub::RepoType::models}, "main",
                         std::vector<std::string>{"weights.bin"}, hub::HubApi::ProgressHandler{}, stop.get_token());
            std::printf("    snapshot returned\n");
        }
    } catch (const std::exception& error) {
        std::printf("    %s: %s\n", stop.stop_requested() ? "cancelled" : "error", error.what());
    }
    std::fflush(stdout);
    return 0;
}

// ---- the parent: cache set-up, one child per case, figures -------------------

struct Figures {
    double wall = 0;
    double cpu = 0;
    long maxRssKiB = 0;
    bool killed = false;
};

Figures runCase(const std::vector<std::string>& arguments, double giveUp) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Figures figures;
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start the child\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::duration<double>(Clock::now() - start).count() > giveUp) {
            figures.killed = true;
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.maxRssKiB = usage.ru_maxrss;
    return figures;
}

void print(const std::string& name, const Figures& f) {
    std::printf("%-34s %s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MiB\n", name.c_str(),
                f.killed ? "KILLED " : "ended  ", f.wall, f.cpu, static_cast<double>(f.maxRssKiB) / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") return runChild(argv[2], argv[3], argv[4], std::atof(argv[5]));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the children write to the same output

    long names = 1'000'000;
    double cancelAfter = 10;
    double giveUp = 25;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--names") names = std::atol(argv[i + 1]);
        if (flag == "--cancel-after") cancelAfter = std::atof(argv[i + 1]);
        if (flag == "--give-up") giveUp = std::atof(argv[i + 1]);
        if (flag == "--only") only = argv[i + 1];
    }

    hub::testing::TestHub server;
    std::string weights = hub::testing::TestHub::patternContent(1 << 20, 5);
    server.hub()["repos"]["models/bench/listing"] = {{"commit", kCommit}, {"listing_names", names}};
    server.hub()["repos"]["models/bench/repo"] = {{"commit", kCommit}, {"lfs", {"weights.bin"}}};
    server.addFile("models/bench/repo", "weights.bin", weights);
    server.publish();
    const fs::path repoFolder = server.scratch() / "models/bench/repo";
    const fs::path metadataFolder = repoFolder / ".cache/huggingface/download";
    const std::string etag = hub::Sha256::hex(weights);

    auto fifo = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        if (::mkfifo(path.c_str(), 0644) != 0) std::perror("mkfifo");
    };
    struct Case {
        std::string name;
        std::string operation;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"listing of 10 names (baseline)", "listing",
         [&] {
             server.hub()["repos"]["models/bench/listing"]["listing_names"] = 10;
             server.publish();
         }},
        {"listing of " + std::to_string(names) + " names", "listing",
         [&] {
             server.hub()["repos"]["models/bench/listing"]["listing_names"] = names;
             server.publish();
         }},
        {"partial file is a FIFO", "snapshot", [&] { fifo(metadataFolder / ("weights.bin." + etag + ".incomplete")); }},
        {"metadata file is a FIFO", "snapshot", [&] { fifo(metadataFolder / "weights.bin.metadata"); }},
        {"final file is a FIFO", "snapshot", [&] { fifo(repoFolder / "weights.bin"); }},
        {"final file links to /dev/zero", "snapshot",
         [&] {
             fs::create_directories(repoFolder);
             fs::create_symlink("/dev/zero", repoFolder / "weights.bin");
         }},
    };

    std::printf("cancel requested after %.0f s, child killed after %.0f s\n", cancelAfter, giveUp);
    for (const Case& c : cases) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        fs::remove_all(server.scratch());
        fs::create_directories(server.scratch());
        std::printf("%s\n", c.name.c_str());
        c.plant();
        // Warm the server's listing text outside the measurement.
        if (c.operation == "listing") {
            std::printf("  warm-up:\n");
            runCase({"hub_hostile_bench", "--child", "listing", server.endpoint(), server.scratch().string(), "1000"},
                    giveUp);
        }
        Figures f = runCase({"hub_hostile_bench", "--child", c.operation, server.endpoint(),
                             server.scratch().string(), std::to_string(cancelAfter)},
                            giveUp);
        print("  ", f);
    }
    return 0;
}
