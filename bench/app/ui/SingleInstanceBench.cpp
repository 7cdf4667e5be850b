// How long the single-instance guard holds the thread that answers later
// starts (the interface thread in the application) while clients of the same
// user misbehave: one that sends a byte every 0.45 s and never ends its line,
// alone and with thirty connections beside it that say nothing, while a later
// start asks to be shown. Prints per scenario:
//   calls       answerRequests calls made while the scenario ran;
//   longest_ms  the longest single call (the longest the interface froze);
//   held_ms     all calls together;
//   answered_ms from the later start's connection to its answer;
//   rss_kb      resident size at the end, and the peak (VmHWM).
//
//   build/bench/app/ui/single_instance_bench
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/SingleInstance.h"
#include "tests/app/ui/LocalSocket.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmorand::ui::SingleInstance;

long statusKilobytes(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return 0;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

void scenario(const char* name, int silentCount) {
    char pattern[] = "/tmp/velmorand-guard-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const fs::path lock = fs::path(pattern) / "velmorand.lock";
    {
        SingleInstance holder = SingleInstance::acquire(lock);
        if (!holder.acquired()) std::abort();
        const fs::path socketPath = SingleInstance::requestSocketPath(lock);

        const int slow = velmorand::ui::testing::connectToSocket(socketPath);
        std::atomic<bool> slowDone{false};
        std::thread trickler([&] {
            for (int sent = 0; sent < 64; ++sent) {
                if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) break;  // cut off
                std::this_thread::sleep_for(std::chrono::milliseconds(450));
            }
            slowDone = true;
        });
        std::vector<int> silent;
        std::thread silentOnes([&] {
            for (int i = 0; i < silentCount; ++i) silent.push_back(velmorand::ui::testing::connectToSocket(socketPath));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others connect first
        const auto askedAt = Clock::now();
        auto asked = std::async(std::launch::async, [&] {
            const bool shown = SingleInstance::askToShow(lock, std::chrono::seconds(90));
            return std::make_pair(shown, Clock::now() - askedAt);
        });

        int calls = 0;
        Clock::duration longest{}, held{};
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < end && (asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready || !slowDone)) {
            pollfd entry{holder.requestDescriptor(), POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0) continue;
            const auto start = Clock::now();
            holder.answerRequests([] {});
            const auto took = Clock::now() - start;
            ++calls;
            held += took;
            longest = std::max(longest, took);
        }
        const auto [shown, answeredAfter] = asked.get();
        trickler.join();
        silentOnes.join();
        const long resident = statusKilobytes("VmRSS:");
        const long peak = statusKilobytes("VmHWM:");
        std::printf("%-28s calls %3d  longest_ms %8.1f  held_ms %8.1f  answered_ms %8.1f%s  rss_kb %ld (peak %ld)\n",
                    name, calls, milliseconds(longest), milliseconds(held), milliseconds(answeredAfter),
                    shown ? "" : " (not answered)", resident, peak);
        ::close(slow);
        for (const int connection : silent) ::close(connection);
    }
    fs::remove_all(pattern);
}

}  // namespace

int main() {
    scenario("slow client", 0);
    scenario("slow client + 30 silent", 30);
    return 0;
}
