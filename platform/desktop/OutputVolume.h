#pragma once

// The system's audio output (the default sink): its volume and mute state.
// Safe to call from any thread; every call may wait briefly for the sound
// server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// What the output was before we touched it. The volume is kept raw, per
// channel, in the implementation's own units so that restoring it is exact,
// and the output is remembered by name so the restore reaches the same one
// even when the default changed meanwhile.
struct OutputState {
    std::string outputName;
    bool muted = false;
    std::vector<std::uint32_t> channelVolumes;
    friend bool operator==(const OutputState&, const OutputState&) = default;
};

class OutputVolume {
public:
    virtual ~OutputVolume() = default;
    // The default output's state; none when its volume or its mute state
    // cannot be read. May block briefly; never called on the main queue.
    virtual std::optional<OutputState> readState() = 0;
    // Mutes or unmutes the default output; answers whether it worked.
    virtual bool setMuted(bool muted) = 0;
    // Sets the saved volume back on the saved output.
    virtual bool restoreVolume(const OutputState& state) = 0;
    // Sets the saved mute flag back on the saved output.
    virtual bool restoreMuted(const OutputState& state) = 0;
};

}  // namespace platform::desktop
