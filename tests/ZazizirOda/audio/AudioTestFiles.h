#pragma once

// Fixture paths and small WAV writers for the audio front end's tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmorand_test {

inline std::filesystem::path audioFixture(const std::string& name) {
    return std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "audio" / name;
}

// Writes a 16-bit PCM WAV with the given interleaved samples; `declaredFrames`
// (when not negative) replaces the frame count in the header, to fake a
// truncated file.
inline void writeWav(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                     const std::vector<float>& interleaved, std::int64_t declaredFrames = -1) {
    const auto frames = declaredFrames >= 0 ? static_cast<std::uint32_t>(declaredFrames)
                                            : static_cast<std::uint32_t>(interleaved.size() / channels);
    const std::uint32_t dataBytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (float x : interleaved) {
        const float clamped = x > 1 ? 1 : (x < -1 ? -1 : x);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped * 32767)));
    }
}

// A temporary file removed at the end of the scope.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& suffix)
        : path_(std::filesystem::temp_directory_path() /
                ("velmorand-audio-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + suffix)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path_;
};

}  // namespace velmorand_test
