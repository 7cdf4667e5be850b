#pragma once

// What the kit's default output plays, recorded from its monitor, and the
// test tone that is easy to find in such a recording.
//
//     velmorand_test::writeTone(theme / "message-new-instant.wav", 0.6);
//     velmorand_test::OutputRecording output(kit);   // records from now on
//     ... something plays the tone ...
//     EXPECT_GE(output.loudSeconds(), 0.55);
//
// A muted output records as silence: the monitor carries what leaves the sink.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ChildProcess.h"

namespace velmorand_test {

class DesktopTestKit;

// A 16-bit mono WAV file, 16 kHz, of a 440 Hz tone at about a third of full scale.
void writeTone(const std::filesystem::path& path, double seconds);

class OutputRecording {
public:
    static constexpr int kRate = 16000;  // mono, signed 16-bit

    // Starts recording and waits until the first samples have arrived.
    explicit OutputRecording(DesktopTestKit& kit);
    ~OutputRecording();

    // Every sample recorded so far.
    std::vector<std::int16_t> samples() const;
    // Waits until `seconds` more of the output have been recorded.
    bool recordFor(double seconds, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // How long the output was loud (10 ms frames whose peak passes
    // `threshold`), in seconds.
    double loudSeconds(int threshold = 4000) const;

private:
    std::filesystem::path file_;
    std::unique_ptr<ChildProcess> recorder_;
};

}  // namespace velmorand_test
