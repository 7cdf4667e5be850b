/*
 * Writes a known test tone as a WAV file and records what the kit's default output plays, so tests
 * can measure how long it was loud. OutputRecording starts a parec child on the sink's monitor,
 * with raw mono signed 16-bit samples at kRate logged into file_. It then blocks until the first
 * 50 ms have arrived. recordFor waits on the file's growth, samples re-reads the whole file, and
 * loudSeconds counts loud 10 ms frames in it.
 */
#include "OutputRecording.h"

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "DesktopTestKit.h"

namespace velmorand_test {

void writeTone(const std::filesystem::path& path, double seconds) {
    const int rate = OutputRecording::kRate;
    // Frames are truncated; for example, 0.6 s gives 9600 frames and 19200 data bytes.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data, which is 19236 for 0.6 s.
    put32(36 + frames * 2);
    out << "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(static_cast<std::uint32_t>(rate));
    // Byte rate, then block align, for two bytes per mono frame.
    put32(static_cast<std::uint32_t>(rate) * 2);
    put16(2);
    put16(16);
    out << "data";
    put32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // An amplitude of 12000 out of 32767 is about 0.37 of full scale, well above loudSeconds'
        // default threshold of 4000.
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(i * 2 * M_PI * 440 / rate))));
    }
}

OutputRecording::OutputRecording(DesktopTestKit& kit)
    : file_(kit.folder() / ("output-" + std::to_string(std::random_device()()) + ".raw")) {
    ChildOptions options;
    options.log = file_;
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", std::string("--device=") + DesktopTestKit::outputSinkName() + ".monitor",
                                 "--raw", "--format=s16le", "--channels=1", "--rate=" + std::to_string(kRate),
                                 "--latency-msec=20"},
        options);
    // 0.05 s is 800 samples, so the file must grow by 1600 bytes.
    if (!recordFor(0.05)) throw std::runtime_error("the output's monitor records nothing");
}

OutputRecording::~OutputRecording() = default;

std::vector<std::int16_t> OutputRecording::samples() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::int16_t> result;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), 2)) result.push_back(sample);
    return result;
}

bool OutputRecording::recordFor(double seconds, std::chrono::milliseconds timeout) {
    const auto size = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? std::uintmax_t{0} : bytes;
    };
    // The target is measured from the current size, and a missing file counts as 0 bytes. For 0.5
    // s the file must grow by 8000 samples, or 16000 bytes.
    const auto target = size() + static_cast<std::uintmax_t>(seconds * kRate) * 2;
    return waitUntil([&] { return size() >= target; }, timeout);
}

double OutputRecording::loudSeconds(int threshold) const {
    const auto all = samples();
    const std::size_t frame = kRate / 100;
    int loud = 0;
    // Each frame is 160 samples (10 ms), and a trailing partial frame is skipped. A 0.6 s tone at
    // 12000 fills about 60 loud frames, giving 0.6 s, or slightly fewer where its edges split
    // frames.
    for (std::size_t start = 0; start + frame <= all.size(); start += frame) {
        int peak = 0;
        for (std::size_t i = start; i < start + frame; ++i) peak = std::max(peak, std::abs(static_cast<int>(all[i])));
        loud += peak > threshold ? 1 : 0;
    }
    return loud / 100.0;
}

}  // namespace velmorand_test
