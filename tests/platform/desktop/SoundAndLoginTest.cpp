#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>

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

}  // namespace
