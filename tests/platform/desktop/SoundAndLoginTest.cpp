#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "ChildProcess.h"
#include "DesktopTestKit.h"
#include "platform/desktop/linux/ThemeSoundPlayer.h"
#include "platform/desktop/linux/XdgLoginItem.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::DictationSound;
using platform::desktop::ThemeSoundPlayer;
using platform::desktop::XdgLoginItem;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

// A 16-bit mono WAV file of a 440 Hz tone.
void writeTone(const std::filesystem::path& path, double seconds) {
    const int rate = 16000;
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    put32(36 + frames * 2);
    out << "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    out << "data";
    put32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(i * 2 * M_PI * 440 / rate))));
}

// Largest absolute 16-bit sample in a raw recording.
int loudest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    int peak = 0;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), 2)) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    return peak;
}

TEST(ThemeSoundPlayer, TheStartSoundReachesTheOutputsMonitor) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    const auto theme = kit.folder() / "share";
    std::filesystem::create_directories(theme / "sounds/freedesktop/stereo");
    writeTone(theme / "sounds/freedesktop/stereo/message-new-instant.wav", 0.6);
    ThemeSoundPlayer player({theme});
    ASSERT_TRUE(player.fileFor(DictationSound::start).has_value());
    EXPECT_FALSE(player.play(DictationSound::cancel)) << "a missing sound must be skipped";

    const auto recording = kit.folder() / "monitor.raw";
    velmorand_test::ChildOptions options;
    options.log = recording;
    // Sounds go to the default output, not into the microphone.
    velmorand_test::ChildProcess recorder({"parec", std::string("--device=") + DesktopTestKit::outputSinkName() + ".monitor",
                                           "--raw", "--format=s16le", "--channels=1", "--rate=16000"},
                                          options);
    ASSERT_TRUE(velmorand_test::waitUntil(
        [&] { return std::filesystem::exists(recording) && std::filesystem::file_size(recording) > 0; }, 20s));
    ASSERT_TRUE(player.play(DictationSound::start));
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return loudest(recording) > 4000; }, 20s));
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
