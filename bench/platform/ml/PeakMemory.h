#pragma once

// Peak resident memory of loading a model folder and running one window
// (log-mel, encoder, 100 decoder steps), measured in a fresh process so that
// nothing else the benchmark program did counts. Resident memory counts
// anonymous pages and mapped file pages alike, as a system monitor does.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::whisper {

struct PeakMemory {
    double peakMB = 0;       // VmHWM: the high-water mark of resident pages
    double anonymousMB = 0;  // anonymous pages resident at the end
    double fileMB = 0;       // mapped file pages resident at the end
};

// The argument that makes the benchmark program run the probe in place of
// the benchmarks: kPeakMemoryFlag followed by the model folder.
inline constexpr std::string_view kPeakMemoryFlag = "--peak-memory-probe=";

// Runs the probe in this process and prints its figures on stdout.
int runPeakMemoryProbe(const std::filesystem::path& folder);

// Runs the probe in a child process (this program again); nullopt on failure.
std::optional<PeakMemory> measurePeakMemory(const std::filesystem::path& folder);

}  // namespace platform::whisper
