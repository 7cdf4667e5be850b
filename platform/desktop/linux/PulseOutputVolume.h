#pragma once

// The default output on a PulseAudio (or PipeWire) server: its raw
// per-channel volume and its mute flag. The output is remembered by sink
// name, so the restore reaches the same sink even when the default moved.
// Volumes are restored raw, never through a percentage (which drifts).
//
// While we hold the output muted, the state read before muting is kept in a
// file; when the process ends before it restored the output, the next
// instance finds the file and restores from it at construction.
//
// Safe from any thread (each call makes its own short connection). Without
// a sound server every call answers none or false and logs why.

#include <filesystem>
#include <mutex>

#include "platform/desktop/OutputVolume.h"

namespace platform::desktop {

class PulseOutputVolume final : public OutputVolume {
public:
    // `stateFile` empty: $XDG_STATE_HOME/velmorand/muted-output.
    explicit PulseOutputVolume(std::filesystem::path stateFile = {});

    std::optional<OutputState> readState() override;
    bool setMuted(bool muted) override;
    bool restoreVolume(const OutputState& state) override;
    bool restoreMuted(const OutputState& state) override;

    const std::filesystem::path& stateFile() const { return stateFile_; }

private:
    void repairAfterCrash();
    void persist(const OutputState& state);

    std::filesystem::path stateFile_;
    std::mutex mutex_;
    std::optional<OutputState> lastRead_;
};

}  // namespace platform::desktop
