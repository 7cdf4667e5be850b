// Output muting around a recording: it waits for the start sound, which plays
// on the very output it mutes, and nothing it began outlives the ducker.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "Fakes.h"
#include "app/core/AudioPlaybackDucker.h"
#include "app/core/HotkeyManager.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

int count(const EventLog& log, const std::string& entry) {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// A recording whose start sound plays until the test ends it, `after` into it.
void startWithHeldSound(Harness& h, std::chrono::milliseconds after) {
    h.ready();
    h.sounds.holdStartSound = true;
    h.model->toggleRecording();
    h.advance(after);
    ASSERT_TRUE(h.model->isRecording());
}

TEST(StartSoundMuting, TheOutputIsMutedOnlyOnceTheStartSoundHasPlayed) {
    Harness h;
    startWithHeldSound(h, 1s);
    EXPECT_EQ(count(h.log, "mute"), 0) << "muted while the start sound plays";
    EXPECT_FALSE(h.output.muted);
    ASSERT_TRUE(h.sounds.startSoundFinished) << "the end of the start sound is not awaited";
    h.sounds.startSoundFinished();
    h.settle();
    EXPECT_TRUE(h.output.muted);
    h.advance(2s);  // the limit for a silent player changes nothing now
    EXPECT_EQ(count(h.log, "mute"), 1);
    h.model->toggleRecording();
    h.advance(1s);
    EXPECT_FALSE(h.output.muted);
}

TEST(StartSoundMuting, ARecordingEndedBeforeItsStartSoundNeverMutes) {
    for (const bool cancel : {true, false}) {
        Harness h;
        startWithHeldSound(h, 0ms);
        if (cancel) h.model->hotkeyManager().onCancel();
        else h.model->toggleRecording();
        h.advance(100ms);
        ASSERT_TRUE(h.sounds.startSoundFinished) << "the end of the start sound is not awaited";
        h.sounds.startSoundFinished();  // cut by the confirm or cancel sound
        h.advance(3s);
        EXPECT_EQ(count(h.log, "read output"), 0) << (cancel ? "cancelled" : "confirmed");
        EXPECT_FALSE(h.output.muted);
    }
}

TEST(StartSoundMuting, APlayerThatNeverReportsTheEndDelaysMutingTwoSecondsAtMost) {
    Harness h;
    startWithHeldSound(h, 1990ms);
    EXPECT_FALSE(h.output.muted);
    h.advance(10ms);
    EXPECT_TRUE(h.output.muted);
    ASSERT_TRUE(h.sounds.startSoundFinished) << "the end of the start sound is not awaited";
    h.sounds.startSoundFinished();
    h.settle();
    EXPECT_EQ(count(h.log, "mute"), 1);
}

// An output whose restore of the mute flag waits until the test opens it.
class GatedOutput final : public OutputVolume {
public:
    std::optional<OutputState> readState() override { return OutputState{"sink", false, {100}}; }
    bool setMuted(bool m) override {
        std::lock_guard lock(mutex);
        muted = m;
        if (m) ++mutes;
        return true;
    }
    bool restoreVolume(const OutputState&) override { return true; }
    bool restoreMuted(const OutputState& s) override {
        std::unique_lock lock(mutex);
        inRestore = gated;
        changed.notify_all();
        changed.wait(lock, [&] { return open || !gated; });
        muted = s.muted;
        return true;
    }
    void waitUntilRestoring() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inRestore; });
    }
    void openGate() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool gated = false;  // set by the test before the restore it means
    bool inRestore = false;
    bool open = false;
    bool muted = false;
    std::atomic<int> mutes{0};
};

// close() runs at quit while a new recording's begin may already be queued:
// the begin that comes in while close() restores must find the ducker closed
// rather than mute again after the restore.
TEST(DuckerClose, ABeginArrivingWhileCloseRestoresDoesNotMuteAgain) {
    GatedOutput output;
    auto queue = makeSerialQueue();
    AudioPlaybackDucker ducker(output, queue);
    ducker.beginDucking();
    ducker.endDucking();
    ducker.beginDucking();
    for (int i = 0; i < 1000 && output.mutes < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ducker.isDucking());

    {
        std::lock_guard lock(output.mutex);
        output.gated = true;
    }
    std::thread closing([&] { ducker.close(); });
    output.waitUntilRestoring();
    ducker.beginDucking();  // a new recording's begin, queued during the restore
    output.openGate();
    closing.join();
    queue.reset();  // runs what is queued, then joins
    EXPECT_FALSE(output.muted) << "the output stayed muted after close()";
    EXPECT_FALSE(ducker.isDucking());
}

}  // namespace
}  // namespace app::testing
