#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DesktopTestKit.h"
#include "OutputRecording.h"
#include "platform/desktop/linux/ThemeSoundPlayer.h"
#include "platform/desktop/linux/XdgLoginItem.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::DictationSound;
using platform::desktop::ThemeSoundPlayer;
using platform::desktop::XdgLoginItem;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

// The whole start sound leaves the output, and playThen reports its end:
// once, after it played, at once for a missing sound, and for a sound cut
// by a newer one.
TEST(ThemeSoundPlayer, TheStartSoundReachesTheOutputsMonitorAndItsEndIsReported) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    const auto theme = kit.folder() / "share";
    std::filesystem::create_directories(theme / "sounds/freedesktop/stereo");
    velmorand_test::writeTone(theme / "sounds/freedesktop/stereo/message-new-instant.wav", 0.6);
    velmorand_test::writeTone(theme / "sounds/freedesktop/stereo/complete.wav", 0.3);
    ThemeSoundPlayer player({theme});
    ASSERT_TRUE(player.fileFor(DictationSound::start).has_value());
    std::atomic<int> missingEnded{0};
    EXPECT_FALSE(player.playThen(DictationSound::cancel, [&] { ++missingEnded; })) << "a missing sound must be skipped";
    EXPECT_EQ(missingEnded, 1);

    velmorand_test::OutputRecording output(kit);  // sounds go to the default output, not into the microphone
    std::atomic<int> startEnded{0};
    ASSERT_TRUE(player.playThen(DictationSound::start, [&] { ++startEnded; }));
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return startEnded > 0; }, 20s));
    EXPECT_TRUE(output.recordFor(0.3));
    EXPECT_GE(output.loudSeconds(), 0.55) << "the start sound was not played whole";
    EXPECT_EQ(startEnded, 1);

    std::atomic<int> cutEnded{0}, lastEnded{0};
    player.playThen(DictationSound::start, [&] { ++cutEnded; });
    player.playThen(DictationSound::confirm, [&] { ++lastEnded; });
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return cutEnded == 1 && lastEnded == 1; }, 20s));
    player.waitUntilIdle();
}

// The confirm sound ends a dictation, and a quit may follow at once: the
// player's end must not wait for the output to take or play the rest of the
// sound, however slowly it runs. Here it does not run at all (a suspended
// output), where such a wait never ended; the application's quit waited for
// it a second and more on an idle output.
TEST(ThemeSoundPlayer, DestroyingThePlayerDoesNotWaitForTheOutput) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    const auto theme = kit.folder() / "share";
    std::filesystem::create_directories(theme / "sounds/freedesktop/stereo");
    velmorand_test::writeTone(theme / "sounds/freedesktop/stereo/complete.wav", 1.0);
    const std::string output = DesktopTestKit::outputSinkName();
    ASSERT_EQ(kit.run({"pactl", "suspend-sink", output, "1"}), 0);

    auto player = std::make_unique<ThemeSoundPlayer>(std::vector<std::filesystem::path>{theme});
    std::atomic<int> ended{0};
    ASSERT_TRUE(player->playThen(DictationSound::confirm, [&] { ++ended; }));
    ASSERT_TRUE(velmorand_test::waitUntil(
        [&] { return kit.run({"sh", "-c", "pactl list short sink-inputs | grep -q ."}) == 0; }, 20s))
        << "the sound never reached the server";

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        player.reset();
        destroyed = true;
    });
    const bool returned = velmorand_test::waitUntil([&] { return destroyed.load(); }, 20s);
    // Lets a player that waits for the output end, so a failure does not hang.
    EXPECT_EQ(kit.run({"pactl", "suspend-sink", output, "0"}), 0);
    destroyer.join();
    EXPECT_TRUE(returned) << "the player's end waited for the output";
    EXPECT_EQ(ended, 1) << "a cut sound still reports its end";
}

TEST(XdgLoginItem, TheStateIsReadBackFromTheAutostartEntry) {
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-login-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto system = folder / "system";
    XdgLoginItem item(folder / "config", "/opt/velmorand/bin/velmorand", {system});
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(true), "");
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(false), "");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));

    struct Case {
        const char* entry;
        bool enabled;
    };
    for (const auto& [entry, enabled] : {Case{"[Desktop Entry]\nExec=x\n", true},
                                         Case{"[Desktop Entry]\nHidden=true\n", false},
                                         Case{"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
                                         Case{"[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n", true}}) {
        std::filesystem::create_directories(item.entryPath().parent_path());
        std::ofstream(item.entryPath()) << entry;
        EXPECT_EQ(item.isEnabled(), enabled) << entry;
    }

    // A system-wide entry would start us anyway: turning off hides it.
    std::filesystem::remove(item.entryPath());
    std::filesystem::create_directories(system / "autostart");
    std::ofstream(system / "autostart/velmorand.desktop") << "[Desktop Entry]\nExec=velmorand\n";
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(false), "");
    EXPECT_FALSE(item.isEnabled());
    std::filesystem::remove_all(folder);
}

TEST(XdgLoginItem, TheExecLineQuotesThePathAsDesktopEntriesRequire) {
    struct Case {
        const char* argument;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/velmorand", "/usr/bin/velmorand"},
        {"/home/ann/My Apps/velmorand", R"("/home/ann/My Apps/velmorand")"},
        {"/opt/a$b/velmorand", R"("/opt/a\\$b/velmorand")"},
        {"/opt/say \"hi\"/v", R"("/opt/say \\"hi\\"/v")"},
        {"/opt/back\\slash/v", R"("/opt/back\\\\slash/v")"},
        {"/opt/100%/v", "/opt/100%%/v"},
        {"/opt/100% sure/v", R"("/opt/100%% sure/v")"},
        {"/opt/`tick`/v", R"("/opt/\\`tick\\`/v")"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::desktop::execArgument(c.argument), c.exec) << c.argument;
}

TEST(XdgLoginItem, ADesktopLauncherStartsAProgramWhosePathHasSpacesAndQuotes) {
    // The launcher of the desktop's own library reads the entry as a session
    // does at login.
    if (::access("/usr/bin/gio", X_OK) != 0) {
        if (std::getenv("CI") != nullptr) FAIL() << "gio (libglib2.0-bin) is not installed";
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-launch-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto programFolder = folder / "My Apps/a $b \"c\" d\\e `f`";
    std::filesystem::create_directories(programFolder);
    const auto program = programFolder / "velmorand";
    const auto marker = folder / "started";
    std::ofstream(program) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    ::chmod(program.c_str(), 0755);

    XdgLoginItem item(folder / "config", program.string(), {});
    ASSERT_EQ(item.setEnabled(true), "");
    velmorand_test::ChildProcess launcher({"gio", "launch", item.entryPath().string()});
    EXPECT_EQ(launcher.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return std::filesystem::exists(marker); }, 30s));
    std::filesystem::remove_all(folder);
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `body` in a child process (whose limits and mounts stay its own) and
// answers the "key=value" lines it reported.
std::map<std::string, std::string> reportOfChild(const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const std::string report = body();
        std::size_t written = 0;
        while (written < report.size()) {
            const ssize_t n = ::write(pipe[1], report.data() + written, report.size() - written);
            if (n <= 0) break;
            written += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    std::map<std::string, std::string> report;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
}

// Turning launch at login on again when the file cannot be written (a full
// disk, a file-size limit) keeps the entry as it was and says so.
TEST(XdgLoginItem, AWriteThatFailsLeavesTheEntryAsItWasAndIsReported) {
    struct Case {
        const char* name;
        bool needsRoot;
        // In the child, before the entry is first written, and before the
        // write that must fail.
        std::function<std::string(const std::filesystem::path& config)> mount, refuseWrites;
    };
    const auto nothing = [](const std::filesystem::path&) { return std::string(); };
    const Case cases[] = {
        {"a full disk", true,
         [](const std::filesystem::path& config) -> std::string {
             // A small disk of its own, seen by this child only.
             if (::unshare(CLONE_NEWNS) != 0) return "unshare failed";
             if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
             std::filesystem::create_directories(config);
             if (::mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k") != 0) return "cannot mount a small disk";
             return {};
         },
         [](const std::filesystem::path& config) -> std::string {
             std::ofstream filler(config / "filler", std::ios::binary);
             const std::string block(4096, 'x');
             for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), std::streamsize(block.size())).flush();
             return filler ? "the disk did not fill" : std::string();
         }},
        {"a file-size limit", false, nothing,
         [](const std::filesystem::path&) -> std::string {
             ::signal(SIGXFSZ, SIG_IGN);
             const rlimit none{0, 0};
             return ::setrlimit(RLIMIT_FSIZE, &none) == 0 ? std::string() : "setrlimit failed";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[ skipped  ] %s: needs root to mount a small disk\n", c.name);
            continue;
        }
        const auto folder = std::filesystem::temp_directory_path() / ("velmorand-full-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        const auto config = folder / "config";
        auto report = reportOfChild([&] {
            std::string problem = c.mount(config);
            if (!problem.empty()) return "setup=" + problem + "\n";
            XdgLoginItem item(config, "/opt/velmorand/bin/velmorand", {});
            const std::string first = item.setEnabled(true);
            const std::string before = readWhole(item.entryPath());
            problem = c.refuseWrites(config);
            if (!problem.empty()) return "setup=" + problem + "\n";
            const std::string error = item.setEnabled(true);
            const std::string after = readWhole(item.entryPath());
            int leftovers = 0;
            for (const auto& entry : std::filesystem::directory_iterator(item.entryPath().parent_path())) {
                leftovers += entry.path() != item.entryPath();
            }
            return "first=" + first + "\nbytes=" + std::to_string(before.size()) + "\nerror=" + error +
                   "\nunchanged=" + (after == before ? "yes" : "no, " + std::to_string(after.size()) + " bytes") +
                   "\nenabled=" + (item.isEnabled() ? "yes" : "no") + "\nleftovers=" + std::to_string(leftovers) +
                   "\n";
        });
        std::filesystem::remove_all(folder);
        ASSERT_EQ(report["setup"], "");
        EXPECT_EQ(report["first"], "");
        EXPECT_GT(std::stoi(report["bytes"]), 100);
        EXPECT_NE(report["error"].find("Cannot write " + (config / "autostart/velmorand.desktop").string()),
                  std::string::npos)
            << "the failure was reported as a success: " << report["error"];
        EXPECT_EQ(report["unchanged"], "yes");
        EXPECT_EQ(report["enabled"], "yes");
        EXPECT_EQ(report["leftovers"], "0") << "a temporary file was left behind";
    }
}

// A link planted where a temporary file would go is neither followed nor
// renamed into place: its target keeps its content and the entry is a file.
TEST(XdgLoginItem, ALinkPlantedAtATemporaryNameIsNotFollowed) {
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-planted-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto autostart = folder / "config/autostart";
    std::filesystem::create_directories(autostart);
    const auto victim = folder / "victim";
    std::ofstream(victim) << "precious\n";
    const std::vector<std::filesystem::path> planted = {
        autostart / "velmorand.desktop.tmp", autostart / ("velmorand.desktop.tmp-" + std::to_string(::getpid()))};
    for (const auto& link : planted) std::filesystem::create_symlink(victim, link);

    XdgLoginItem item(folder / "config", "/opt/velmorand/bin/velmorand", {});
    EXPECT_EQ(item.setEnabled(true), "");
    EXPECT_EQ(readWhole(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(item.entryPath()));
    EXPECT_NE(readWhole(item.entryPath()).find("Exec=/opt/velmorand/bin/velmorand\n"), std::string::npos);
    EXPECT_TRUE(item.isEnabled());
    for (const auto& link : planted) {
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
        EXPECT_EQ(std::filesystem::read_symlink(link), victim) << link;
    }
    std::filesystem::remove_all(folder);
}

// The entry is read only when it is a regular file: a FIFO in its place is
// "off" (it used to block the preferences on opening it), and turning the
// item on replaces it with a real entry.
TEST(XdgLoginItem, AnEntryThatIsNotARegularFileReadsAsOffWithoutBlocking) {
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    XdgLoginItem item(folder / "config", "/opt/velmorand/bin/velmorand", {});
    std::filesystem::create_directories(item.entryPath().parent_path());
    ASSERT_EQ(::mkfifo(item.entryPath().c_str(), 0600), 0);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.setEnabled(true), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(item.entryPath()));
    EXPECT_TRUE(item.isEnabled());
    std::filesystem::remove_all(folder);
}

}  // namespace
