#pragma once

// The short sounds of a dictation. Safe to call from any thread.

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
};

}  // namespace platform::desktop
