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
#include <string_view>

#include "platform/desktop/OutputVolume.h"

namespace platform::desktop {

class PulseOutputVolume final : public OutputVolume {
public:
    // `stateFile` empty: $XDG_STATE_HOME/velmorand/muted-output; with no
    // state folder at all (no home folder), the state is not saved.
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
    bool notedNoStateFile_ = false;  // under mutex_
    std::optional<OutputState> lastRead_;
};

// The saved-state file's text: the sink name, the mute flag (0 or 1) and the
// channel volumes, one line each. Parsing answers none for text that is not
// such a file (a volume list past the channel limit included).
std::string formatSavedOutputState(const OutputState& state);
std::optional<OutputState> parseSavedOutputState(std::string_view text);

// A real file is a few dozen bytes: a sink name and at most 32 volumes.
inline constexpr std::size_t kMaxSavedOutputStateBytes = 4096;

// The state saved in `file`, read without blocking and within the bound.
// None when there is no file. A file that is not a regular file of at most
// kMaxSavedOutputStateBytes holding a saved state (a FIFO, a link to a
// device, garbage) is removed with a log line; one that exists and cannot be
// read is logged and left alone. Never throws.
std::optional<OutputState> loadSavedOutputState(const std::filesystem::path& file);
// Replaces `file` with `state` (a temporary file created exclusively beside
// it, then renamed). False, logged, when it cannot be written.
bool saveOutputState(const std::filesystem::path& file, const OutputState& state);

}  // namespace platform::desktop
