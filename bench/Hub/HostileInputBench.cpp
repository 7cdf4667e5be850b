// What hostile input costs the hub client: a repository listing of many
// names, cache entries that are not regular files (FIFOs, a link to
// /dev/zero) where the snapshot expects its partial, record or final file,
// and a cached configuration that is no regular file (a FIFO whose writer
// never writes, links to /dev/zero and /dev/stdin) or a JSON document of
// many containers of 2^20 small entries each (64 MB of `0,` or of `{},`),
// beside the largest real tokenizer file of the tests as the baseline.
// Each case runs in a child process of its own against the loopback test
// hub, with a standard input that never delivers; the child asks for
// cancellation after --cancel-after seconds and is killed when it still runs
// after --give-up seconds. Printed per case: the outcome, the wall time, the
// CPU time and the child's peak RSS.
//
//   hub_hostile_bench [--names N] [--cancel-after S] [--give-up S] [--only CASE]
//
// Goal: every case ends by itself (no kill) within a second, a listing's
// cost stays proportional to the names the client accepts, a cancellation
// is honoured within a second, and no JSON document takes more than about
// 1 GiB (the real tokenizer's figures unchanged).

#include "Hub/HubApi.h"
#include "Hub/JsonReader.h"
#include "Hub/Sha256.h"
#include "tests/Hub/TestHub.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
        if (operation == "configuration") {
            hub::Config config = api.configuration("config.json", hub::Repo{"bench/json", hub::RepoType::models});
            std::printf("    read %zu top-level entries\n", config.dictionary()->size());
        } else if (operation == "listing") {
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

// The read end of a pipe whose writer (this process) never writes: every
// child's standard input, so that a reader of /dev/stdin waits as it would
// on a terminal nobody types into.
int silentInput() {
    static int ends[2] = {-1, -1};
    if (ends[0] < 0 && ::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    return ends[0];
}

Figures runCase(const std::vector<std::string>& arguments, double giveUp) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Figures figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, silentInput(), 0);
    auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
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

    // The cached configuration the "configuration" cases look up.
    const fs::path cachedConfig = server.scratch() / "models/bench/json/config.json";
    int silentWriter = -1;  // held open on the FIFO case's FIFO, never written
    auto link = [&](const fs::path& target) {
        fs::create_directories(cachedConfig.parent_path());
        fs::create_symlink(target, cachedConfig);
    };
    // {"0": [e, e, ...], "1": [...], ...}: containers of up to 2^20 entries
    // (`entry(i)` gives the i-th, of `valuesPerEntry` values), until the text
    // would pass `bytes` or the document would pass `values` values (the
    // top-level object and every container included).
    auto manyFullContainers = [&](const std::function<std::string(size_t)>& entry, bool objects, size_t bytes,
                                  size_t values, size_t valuesPerEntry = 1) {
        fs::create_directories(cachedConfig.parent_path());
        const size_t full = size_t{1} << 20;
        std::string text = "{";
        size_t counted = 1;
        for (size_t container = 0; counted + 1 < values; ++container) {
            const std::string key = (container == 0 ? "\"" : ",\"") + std::to_string(container) + "\":";
            std::string body;
            size_t entries = std::min(full, (values - counted - 1) / valuesPerEntry);
            if (entries == 0) break;
            for (size_t i = 0; i < entries; ++i) body.append(i == 0 ? "" : ",").append(entry(i));
            if (text.size() + key.size() + body.size() + 3 > bytes) break;
            text.append(key).append(objects ? "{" : "[").append(body).append(objects ? "}" : "]");
            counted += 1 + entries * valuesPerEntry;
        }
        text += "}";
        std::FILE* file = std::fopen(cachedConfig.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        std::printf("  (%.1f MB, %zu values)\n", static_cast<double>(text.size()) / 1e6, counted);
    };
    auto repeated = [](std::string element) { return [element](size_t) { return element; }; };
    // Object members with distinct keys of eight characters: the key's text
    // no longer fits inside the string itself.
    auto emptyMember = [](size_t i) {
        char key[32];
        std::snprintf(key, sizeof key, "\"k%07zu\":{}", i);
        return std::string(key);
    };
    // The same with keys as long as the file bound allows for as many members.
    auto longEmptyMember = [](size_t i) {
        char key[96];
        std::snprintf(key, sizeof key, "\"k%055zu\":{}", i);
        return std::string(key);
    };
    const size_t budget = hub::JsonReader::maxDocumentValues;
    const size_t unbounded = std::numeric_limits<size_t>::max();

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
        {"cached config: largest real tokenizer", "configuration",
         [&] {
             fs::create_directories(cachedConfig.parent_path());
             fs::copy_file(fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers/llama/tokenizer.json", cachedConfig);
         }},
        {"cached config: FIFO, silent writer", "configuration",
         [&] {
             fifo(cachedConfig);
             silentWriter = ::open(cachedConfig.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         }},
        {"cached config links to /dev/zero", "configuration", [&] { link("/dev/zero"); }},
        {"cached config links to /dev/stdin", "configuration", [&] { link("/dev/stdin"); }},
        {"cached config: 64 MB of `0,`", "configuration",
         [&] { manyFullContainers(repeated("0"), false, 64'000'000, unbounded); }},
        {"cached config: 64 MB of `{},`", "configuration",
         [&] { manyFullContainers(repeated("{}"), false, 64'000'000, unbounded); }},
        // The most a document within the budget takes, in its costliest shapes.
        {"at the budget: `0,`", "configuration",
         [&] { manyFullContainers(repeated("0"), false, unbounded, budget); }},
        {"at the budget: `{},`", "configuration",
         [&] { manyFullContainers(repeated("{}"), false, unbounded, budget); }},
        {"at the budget: `[],`", "configuration",
         [&] { manyFullContainers(repeated("[]"), false, unbounded, budget); }},
        {"at the budget: 8-letter strings", "configuration",
         [&] { manyFullContainers(repeated("\"abcdefgh\""), false, unbounded, budget); }},
        {"at the budget: `\"k0000000\":{},`", "configuration",
         [&] { manyFullContainers(emptyMember, true, unbounded, budget); }},
        {"at the budget: `{\"abcdefghijklmno\":{}},`", "configuration",
         [&] { manyFullContainers(repeated("{\"abcdefghijklmno\":{}}"), false, unbounded, budget, 2); }},
        {"260 MB of 56-letter keys of `{}`", "configuration",
         [&] { manyFullContainers(longEmptyMember, true, hub::JsonReader::kMaxFileBytes, budget); }},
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
        if (silentWriter >= 0) ::close(std::exchange(silentWriter, -1));
    }
    return 0;
}
