/*
 * Tests the Linux desktop services from makeLinuxDesktopServices and two of its parts against real
 * or absent servers. Captured sound must stop arriving after stop(). With no display, bus or sound
 * server, every service must answer empty or false. The microphone permission must log only
 * changes and must tell a missing server from a server without input. The URL opener must run its
 * program and pick a settings command from XDG_CURRENT_DESKTOP and the programs it finds on PATH.
 * Environment changes go through ScopedEnvironment, and the tests rely on its scope ending to
 * bring the old values back.
 */
#include <gtest/gtest.h>

#include "platform/desktop/linux/LinuxDesktop.h"

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include "DesktopTestKit.h"
#include "PostedJobs.h"
#include "ScopedEnvironment.h"
#include "platform/base/Logger.h"
#include "platform/desktop/linux/PulseMicrophonePermission.h"
#include "platform/desktop/linux/XdgUrlOpener.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::desktop;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

TEST(LinuxDesktop, TheMicrophoneDeliversBuffersUntilStopped) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    // The default source becomes the monitor of the kit's sink, so capture has an input to read
    // without any sound hardware.
    ASSERT_EQ(kit.run({"pactl", "set-default-source", std::string(DesktopTestKit::sinkName()) + ".monitor"}), 0);
    velmorand_test::PostedJobs jobs;
    auto desktop = makeLinuxDesktopServices(jobs.poster(), nullptr);
    EXPECT_EQ(desktop.microphonePermission->status(), MicrophoneAuthorization::authorized);

    std::atomic<std::size_t> frames{0};
    std::atomic<bool> consistent{true};
    desktop.captureSource->start([&](const CaptureFormat& format, std::span<const std::byte> data, std::size_t count) {
        // Each buffer must hold count frames of 4-byte floats for every channel: 480 frames in
        // stereo is 480 × 4 × 2 = 3840 bytes. Once one buffer fails the check, consistent stays
        // false.
        consistent = consistent && format.channels > 0 && data.size() == count * sizeof(float) * format.channels;
        frames += count;
    });
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return frames > 1600; }, 20s));
    desktop.captureSource->stop();
    // Running posted jobs for 300 ms after the snapshot gives a late callback time to land; an
    // unchanged count shows that none arrived.
    const std::size_t afterStop = frames;
    jobs.runFor(300ms);
    EXPECT_EQ(frames, afterStop) << "a buffer arrived after stop()";
    EXPECT_TRUE(consistent);
}

// No display, no session bus, no sound server: every service still comes
// up, answers empty or false, and says why in the log.
TEST(LinuxDesktop, WithoutAnyServerEveryServiceAnswersEmptyAndNothingCrashes) {
    // The folder name carries the process id so runs don't collide. The XDG state, config and data
    // paths point into it, so services such as the login item never touch the real user's files;
    // it is removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-nothing-" + std::to_string(::getpid()));
    velmorand_test::ScopedEnvironment nothing{{"DISPLAY", ":4243"},
                                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                              {"AT_SPI_BUS_ADDRESS", ""},
                                              {"PULSE_SERVER", "unix:/nonexistent/pulse"},
                                              {"XDG_STATE_HOME", (folder / "state").string()},
                                              {"XDG_CONFIG_HOME", (folder / "config").string()},
                                              {"XDG_DATA_DIRS", (folder / "share").string()}};
    velmorand_test::PostedJobs jobs;
    auto desktop = makeLinuxDesktopServices(jobs.poster(), nullptr);

    EXPECT_FALSE(desktop.hotKeys->registerHotKey(1, 2, 0x300));
    desktop.hotKeys->unregisterHotKey(1);
    EXPECT_FALSE(desktop.modifierMonitor->start([](const ModifierEvent&) {}));
    EXPECT_FALSE(desktop.mouseMonitor->start([](Point) {}));
    EXPECT_TRUE(desktop.pasteboard->snapshot().empty());
    desktop.pasteboard->setString("lost");
    desktop.pasteboard->restore({});
    EXPECT_FALSE(desktop.pasteKeys->postPaste());
    EXPECT_FALSE(desktop.windowSystem->frontmostProcess().has_value());
    EXPECT_FALSE(desktop.windowSystem->activateProcess(::getpid()));
    EXPECT_FALSE(desktop.accessibility->isTrusted());
    EXPECT_EQ(desktop.accessibility->focusedElement(), nullptr);
    EXPECT_FALSE(desktop.outputVolume->readState().has_value());
    EXPECT_FALSE(desktop.outputVolume->setMuted(true));
    // The notifier answers on its own thread: wait for the answer.
    auto error = std::make_shared<std::promise<std::string>>();
    desktop.notifier->post(Notification{"id", "PASTE_FAILED", "title", "body", "text", true},
                           [error](const std::string& e) { error->set_value(e); });
    auto told = error->get_future();
    ASSERT_EQ(told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(told.get().empty());
    EXPECT_FALSE(desktop.soundPlayer->play(DictationSound::start));
    EXPECT_EQ(desktop.microphonePermission->status(), MicrophoneAuthorization::noSoundServer);
    // Capture reports a missing server by throwing, not by returning false like the other
    // services.
    EXPECT_THROW(desktop.captureSource->start([](const CaptureFormat&, std::span<const std::byte>, std::size_t) {}),
                 AudioCaptureSourceError);
    EXPECT_FALSE(desktop.loginItem->isEnabled());
    std::filesystem::remove_all(folder);
}

// The microphone is checked every two seconds: a missing sound server is
// logged when it goes, and its return once, not at every check.
TEST(PulseMicrophonePermission, LogsOnlyChanges) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    std::mutex mutex;
    std::vector<std::string> lines;
    // The lock guards lines against log calls from other threads. Only records in the microphone
    // category are kept.
    platform::setLogCallback([&](const platform::LogRecord& record) {
        std::lock_guard lock(mutex);
        if (record.category == "microphone") lines.emplace_back(record.message);
    });
    PulseMicrophonePermission permission;
    {
        velmorand_test::ScopedEnvironment gone{{"PULSE_SERVER", "unix:/nonexistent/pulse"}};
        // Three checks while the server is unreachable must add a single log line for the loss.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(permission.status(), MicrophoneAuthorization::noSoundServer);
    }
    // Three checks after the scope restores PULSE_SERVER must add a single line for the return,
    // which makes the two lines asserted below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(permission.status(), MicrophoneAuthorization::authorized);
    // The callback is removed before lines is read, so nothing appends during the checks and no
    // callback is left holding this test's locals.
    platform::setLogCallback(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("No sound server: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "The sound server offers an input device again");
}

// No sound server at all and a server without an input need different
// help: the first is told apart.
TEST(PulseMicrophonePermission, NoServerIsToldFromAServerWithoutInput) {
    const DesktopKitOptions soundOnly{false, false, false, true};
    VELMORAND_NEEDS_DESKTOP_KIT(soundOnly);
    DesktopTestKit kit(soundOnly);
    PulseMicrophonePermission permission;
    EXPECT_EQ(permission.status(), MicrophoneAuthorization::authorized);
    {
        velmorand_test::ScopedEnvironment gone{{"PULSE_SERVER", "unix:/nonexistent/pulse"}};
        EXPECT_EQ(permission.status(), MicrophoneAuthorization::noSoundServer);
    }
    // The microphone's sink goes, and with it the server's only source.
    ASSERT_EQ(kit.run({"pactl", "unload-module", "module-null-sink"}), 0);
    // The server still answers but has no source left, and that gives denied rather than
    // noSoundServer.
    EXPECT_EQ(permission.status(), MicrophoneAuthorization::denied);
}

TEST(XdgUrlOpener, HandsTheAddressToTheOpenerProgram) {
    const auto marker = std::filesystem::temp_directory_path() / ("velmorand-opened-" + std::to_string(::getpid()));
    // touch as the opener turns the address into a file, so the file's existence proves the
    // argument was handed over.
    XdgUrlOpener opener("touch");
    ASSERT_TRUE(opener.open(marker.string()));
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return std::filesystem::exists(marker); }, 10s));
    std::filesystem::remove(marker);
    // An opener program that cannot be started makes open() return false.
    EXPECT_FALSE(XdgUrlOpener("/nonexistent/opener").open("https://example.invalid/"));
}

// "Grant" for the microphone opens the sound settings this desktop has;
// for accessibility there is nothing to open on X11.
TEST(XdgUrlOpener, TheSettingsAddressesStartWhatThisDesktopHas) {
    const auto bin = std::filesystem::temp_directory_path() / ("velmorand-bin-" + std::to_string(::getpid()));
    // One desktop name, the programs placed on the fake PATH, and the argument list the opener
    // must build.
    struct Case {
        const char* desktop;
        std::vector<std::string> installed;
        std::vector<std::string> expected;  // empty: nothing opens
    };
    // Installed programs don't decide the choice alone. XFCE with gnome-control-center present
    // still gets pavucontrol --tab=4. KDE without systemsettings falls back to systemsettings5. An
    // empty desktop name still finds gnome-control-center. GNOME with nothing installed gets no
    // command at all.
    const Case cases[] = {
        {"ubuntu:GNOME", {"gnome-control-center", "pavucontrol"}, {"gnome-control-center", "sound"}},
        {"KDE", {"systemsettings", "pavucontrol"}, {"systemsettings", "kcm_pulseaudio"}},
        {"KDE", {"systemsettings5"}, {"systemsettings5", "kcm_pulseaudio"}},
        {"XFCE", {"gnome-control-center", "pavucontrol"}, {"pavucontrol", "--tab=4"}},
        {"LXQt", {"pavucontrol-qt"}, {"pavucontrol-qt"}},
        {"", {"gnome-control-center"}, {"gnome-control-center", "sound"}},
        {"GNOME", {}, {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        for (const auto& program : c.installed) {
            // Each fake program writes its own base name and arguments to a .part file, then
            // renames it to .ran, so the wait below never reads a half-written line.
            std::ofstream(bin / program) << "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a; do printf ' %s' \"$a\"; done; echo; } > \"$0.part\" && /bin/mv \"$0.part\" \"$0.ran\"\n";
            std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
        }
        // PATH holds only the fake folder, so only the programs listed for the case can be found.
        velmorand_test::ScopedEnvironment environment{{"PATH", bin.string()}, {"XDG_CURRENT_DESKTOP", c.desktop}};
        XdgUrlOpener opener;
        const auto command = opener.commandFor("settings:microphone");
        EXPECT_EQ(command.value_or(std::vector<std::string>{}), c.expected) << c.desktop;
        EXPECT_FALSE(opener.commandFor("settings:accessibility").has_value());
        EXPECT_FALSE(opener.open("settings:accessibility"));
        if (c.expected.empty()) {
            EXPECT_FALSE(opener.open("settings:microphone"));
            continue;
        }
        ASSERT_TRUE(opener.open("settings:microphone"));
        const auto ran = bin / (c.expected.front() + ".ran");
        ASSERT_TRUE(velmorand_test::waitUntil(
            [&] {
                std::error_code error;
                // The error_code overload makes a file that doesn't exist yet read as "not ready"
                // instead of throwing.
                const auto size = std::filesystem::file_size(ran, error);
                return !error && size > 0;
            },
            10s));
        std::ifstream in(ran);
        std::string line;
        std::getline(in, line);
        std::string expected;
        // The expected words are joined with single spaces, as the script prints them:
        // {"pavucontrol", "--tab=4"} becomes "pavucontrol --tab=4".
        for (const auto& word : c.expected) expected += (expected.empty() ? "" : " ") + word;
        EXPECT_EQ(line, expected);
    }
    std::filesystem::remove_all(bin);
}

}  // namespace
