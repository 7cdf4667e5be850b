// Downloads a 256 MiB file from the loopback test hub with the hub client
// and with the curl command-line tool, alternating, and prints the median
// throughput of each, their ratio and the client's peak memory growth.
//
//   hub_download_bench [--size-mib N] [--rounds N]
//
// Goal: client throughput at 0.9 of curl's or better; peak RSS growth of the
// client under 32 MiB, whatever the file's size.

#include "Hub/HubApi.h"
#include "tests/Hub/TestHub.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t length = std::char_traits<char>::length(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    }
    return -1;
}

// Resets the peak-RSS mark so that VmHWM measures from here on.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// User plus system CPU seconds of this process (or of its waited-for children).
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeBigFile(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block = hub::testing::TestHub::patternContent(1 << 20, 3);
    for (size_t written = 0; written < bytes; written += block.size()) {
        block[0] = static_cast<char>(written >> 20);  // no two blocks alike
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    }
}

double runCurl(const std::string& url, const fs::path& output) {
    std::string out = output.string();
    const char* argv[] = {"curl", "-sS", "-f", "-L", "-o", out.c_str(), url.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "cannot start curl\n");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    fs::remove(output);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    size_t sizeMiB = 256;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--size-mib") sizeMiB = static_cast<size_t>(std::atol(argv[i + 1]));
        if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    const size_t bytes = sizeMiB << 20;

    hub::testing::TestHub server;
    server.hub()["repos"]["models/bench/big"] = {{"commit", "0123456789abcdef0123456789abcdef01234567"},
                                                 {"lfs", {"model.bin"}}};
    server.publish();
    writeBigFile(server.root() / "models/bench/big/model.bin", bytes);

    hub::HubApiOptions options;
    options.endpoint = server.endpoint();
    options.downloadBase = server.scratch();
    options.useOfflineMode = false;
    options.networkMonitor =
        std::make_shared<hub::NetworkMonitor>(std::make_unique<hub::ManualNetworkPathSource>());
    auto client = std::make_shared<const hub::HubApi>(options);
    fs::path repoFolder = server.scratch() / "models/bench/big";
    hub::HubApi::HubFileDownloader downloader{client, hub::Repo{"bench/big", hub::RepoType::models},
                                              "main", repoFolder, repoFolder / ".cache/huggingface/download",
                                              "model.bin", std::nullopt, server.endpoint(), false};
    std::string url = downloader.source().string();

    // Warm-up: the server hashes the file once and the page cache fills.
    runCurl(url, server.scratch() / "warm.bin");

    std::vector<double> whole, theirs;
    std::vector<double> wholeCpu, theirsCpu;
    long worstGrowthKiB = 0;
    for (int round = 0; round < rounds; ++round) {
        // The client: HEAD, the transfer with its SHA-256 check, the metadata record.
        fs::remove_all(repoFolder);
        resetPeakRss();
        long before = statusKiB("VmRSS:");
        double cpuBefore = cpuSeconds(RUSAGE_SELF);
        auto start = Clock::now();
        downloader.download();
        whole.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        wholeCpu.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
        worstGrowthKiB = std::max(worstGrowthKiB, statusKiB("VmHWM:") - before);
        if (fs::file_size(repoFolder / "model.bin") != bytes) {
            std::fprintf(stderr, "the client's file has the wrong size\n");
            return 1;
        }

        // curl, to a file as well.
        double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        theirs.push_back(runCurl(url, server.scratch() / "curl.bin"));
        theirsCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - childBefore);
    }

    double mib = static_cast<double>(bytes) / (1 << 20);
    auto row = [&](const char* name, const std::vector<double>& times, const std::vector<double>& cpu) {
        std::printf("%-38s median %.3f s  %7.1f MiB/s  cpu %.3f s\n", name, median(times), mib / median(times),
                    median(cpu));
    };
    std::printf("file: %zu MiB over loopback, %d rounds, alternating\n", sizeMiB, rounds);
    row("hub client (HEAD, transfer, SHA-256)", whole, wholeCpu);
    row("curl command-line tool", theirs, theirsCpu);
    std::printf("throughput ratio client/curl: %.2f (goal >= 0.90)\n", median(theirs) / median(whole));
    std::printf("client peak RSS growth: %.1f MiB (goal < 32 MiB)\n", static_cast<double>(worstGrowthKiB) / 1024.0);
    return 0;
}
