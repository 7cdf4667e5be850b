#pragma once

// The dictation sounds from the freedesktop sound theme: start plays
// "message-new-instant", confirm "complete", cancel "dialog-warning", each
// found as sounds/freedesktop/stereo/<name>.oga, .ogg or .wav under the XDG
// data folders. Files are read with libsndfile (Ogg Vorbis included) and
// played on the default output through PulseAudio on the player's own
// thread. A new sound cuts the one still playing, and so does destroying the
// player: the thread waits for the server only in ways a cut wakes, so the
// application's quit waits for no sound. A missing or unreadable file, or no
// sound server, is skipped silently (the server's absence is
// logged once). playThen's callback runs on the player's thread once the
// sound has drained from the server, or at once when it cannot play.
//
// Safe from any thread.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/desktop/SoundPlayer.h"

struct pa_threaded_mainloop;

namespace platform::desktop {

class ThemeSoundPlayer final : public SoundPlayer {
public:
    // `dataFolders` empty: $XDG_DATA_HOME, then $XDG_DATA_DIRS.
    explicit ThemeSoundPlayer(std::vector<std::filesystem::path> dataFolders = {});
    ~ThemeSoundPlayer() override;

    bool play(DictationSound sound) override;
    bool playThen(DictationSound sound, std::function<void()> finished) override;
    // The file that plays for the sound, if one exists.
    std::optional<std::filesystem::path> fileFor(DictationSound sound) const;
    // Waits until nothing plays (for tests and orderly exits).
    void waitUntilIdle();

private:
    struct Clip {
        std::vector<float> samples;  // interleaved
        int channels = 0;
        int rate = 0;
        std::function<void()> finished;
    };
    void loop();
    void playClip(const Clip& clip, std::uint64_t generation);
    void cutPlayback();  // wakes the sound that plays to see its cut (mutex_ held)

    std::vector<std::filesystem::path> folders_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clip> pending_;
    bool playing_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> serverMissingLogged_{false};
    pa_threaded_mainloop* activeLoop_ = nullptr;  // the playing sound's event loop (mutex_)
    std::thread thread_;
};

}  // namespace platform::desktop
