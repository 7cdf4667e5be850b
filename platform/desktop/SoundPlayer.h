#pragma once

// The short sounds of a dictation. Safe to call from any thread.

#include <functional>

namespace platform::desktop {

enum class DictationSound {
    start,
    confirm,
    cancel,
};

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the sound and returns without waiting for it; a new
    // sound may cut the previous one. Answers false, silently, when the sound
    // file is missing or unreadable.
    virtual bool play(DictationSound sound) = 0;
    // Plays the sound and calls `finished` once, on any thread, when it has
    // been played out, cut by a newer sound, or could not be played (then
    // possibly before this returns). Players that cannot tell call it at once.
    virtual bool playThen(DictationSound sound, std::function<void()> finished) {
        const bool started = play(sound);
        if (finished) finished();
        return started;
    }
};

}  // namespace platform::desktop
