#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "DesktopTestKit.h"
#include "ScopedEnvironment.h"
#include "platform/desktop/linux/PulseMicrophonePermission.h"
#include "platform/desktop/linux/PulseOutputVolume.h"

namespace {

using platform::desktop::OutputState;
using platform::desktop::PulseOutputVolume;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

const DesktopKitOptions kSoundOnly{false, false, false, true};

class OutputVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_DESKTOP_KIT(kSoundOnly);
        kit_ = std::make_unique<DesktopTestKit>(kSoundOnly);
        ASSERT_EQ(pactl({"set-default-sink", DesktopTestKit::sinkName()}), 0);
    }
    int pactl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "pactl");
        return kit_->run(arguments);
    }
    std::filesystem::path stateFile() const { return kit_->folder() / "state" / "muted-output"; }
    // The ducker's order: read, mute, and later volume then mute flag back.
    void duckAndRestore(PulseOutputVolume& output, const OutputState& saved) {
        ASSERT_TRUE(output.setMuted(true));
        ASSERT_TRUE(output.readState().value().muted);
        ASSERT_TRUE(output.restoreVolume(saved));
        ASSERT_TRUE(output.restoreMuted(saved));
    }
    std::unique_ptr<DesktopTestKit> kit_;
};

TEST_F(OutputVolumeTest, MutingAndRestoringLeavesTheExactFormerVolumeUnmuted) {
    ASSERT_EQ(pactl({"set-sink-volume", DesktopTestKit::sinkName(), "40%", "30%"}), 0);
    PulseOutputVolume output(stateFile());
    const auto saved = output.readState();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->outputName, DesktopTestKit::sinkName());
    EXPECT_FALSE(saved->muted);
    ASSERT_EQ(saved->channelVolumes.size(), 2u);
    EXPECT_NE(saved->channelVolumes[0], saved->channelVolumes[1]);

    duckAndRestore(output, *saved);
    EXPECT_EQ(output.readState(), saved);
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(OutputVolumeTest, AnOutputMutedBeforeStaysMuted) {
    ASSERT_EQ(pactl({"set-sink-mute", DesktopTestKit::sinkName(), "1"}), 0);
    PulseOutputVolume output(stateFile());
    const auto saved = output.readState();
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(saved->muted);
    duckAndRestore(output, *saved);
    EXPECT_EQ(output.readState(), saved);
}

TEST_F(OutputVolumeTest, AnOutputLeftMutedByACrashIsRestoredAtTheNextStart) {
    ASSERT_EQ(pactl({"set-sink-volume", DesktopTestKit::sinkName(), "40%"}), 0);
    std::optional<OutputState> saved;
    {
        PulseOutputVolume crashed(stateFile());
        saved = crashed.readState();
        ASSERT_TRUE(crashed.setMuted(true));
        ASSERT_EQ(pactl({"set-sink-volume", DesktopTestKit::sinkName(), "90%"}), 0);
    }  // never restored
    EXPECT_TRUE(std::filesystem::exists(stateFile()));
    PulseOutputVolume restarted(stateFile());
    EXPECT_EQ(restarted.readState(), saved);
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(OutputVolumeTest, TheSoundServersSourceGrantsTheMicrophone) {
    EXPECT_EQ(platform::desktop::PulseMicrophonePermission().status(),
              platform::desktop::MicrophoneAuthorization::authorized);
}

TEST(PulseWithoutServer, EveryCallAnswersNothingAndNothingCrashes) {
    velmorand_test::ScopedEnvironment noServer{{"PULSE_SERVER", "unix:/nonexistent/velmorand-no-server"}};
    PulseOutputVolume output(std::filesystem::temp_directory_path() / "velmorand-no-server-state");
    EXPECT_FALSE(output.readState().has_value());
    EXPECT_FALSE(output.setMuted(true));
    EXPECT_FALSE(output.restoreMuted(OutputState{"nowhere", false, {1, 2}}));
    bool granted = true;
    platform::desktop::PulseMicrophonePermission().request([&](bool g) { granted = g; });
    EXPECT_FALSE(granted);
}

// The saved state is read at construction, before anything else can run:
// whatever lies at its name, the constructor returns at once without
// throwing, and what is not a saved state is removed (a link, never its
// target). A saved state that is found is restored, here without a server.
TEST(PulseWithoutServer, TheSavedStateFileIsTakenOnlyWhenItIsASmallRegularFile) {
    velmorand_test::ScopedEnvironment noServer{{"PULSE_SERVER", "unix:/nonexistent/velmorand-no-server"}};
    const auto folder = std::filesystem::temp_directory_path() / ("velmorand-saved-state-" + std::to_string(::getpid()));
    const auto file = folder / "muted-output";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool removed;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, true},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, true},
        {"too large", [&] { std::ofstream(file) << std::string(platform::desktop::kMaxSavedOutputStateBytes + 1, '7'); },
         true},
        {"garbage", [&] { std::ofstream(file) << "sink\n2\n"; }, true},
        {"a saved state", [&] { std::ofstream(file) << "sink\n1\n65536 65536\n"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        EXPECT_NO_THROW(PulseOutputVolume{file});
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), !c.removed);
    }
    EXPECT_EQ(platform::desktop::loadSavedOutputState(file), (OutputState{"sink", true, {65536, 65536}}));
    std::filesystem::remove_all(folder);
}

}  // namespace
