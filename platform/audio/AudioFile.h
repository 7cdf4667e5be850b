#pragma once

// A sound file opened for reading, over libsndfile: WAV, FLAC, Ogg/Vorbis,
// Opus, AIFF and whatever else the system's libsndfile reads. Samples always
// come out as 32-bit float, one plane per channel, in the range the file holds
// (integer formats are scaled to -1 ... 1).
//
// Threads: a file has one read position that read() and setFramePosition()
// move, so one thread at a time uses it; the header accessors may be read
// concurrently. Separate AudioFile objects, even of the same path, are
// independent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Raised when a file cannot be opened, is not audio, has an unusable header,
// or fails while being read. what() carries libsndfile's explanation.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioFile {
public:
    // Opens a file on disk. Throws AudioFileError.
    static AudioFile open(const std::filesystem::path& path);
    // Opens an in-memory file; the bytes are copied, so the caller's buffer
    // may go away afterwards. Throws AudioFileError.
    static AudioFile openMemory(std::span<const std::uint8_t> bytes);

    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    ~AudioFile();

    // The highest rate a file may have: the fastest converters in use run at
    // 768 kHz. A header beyond it is refused at open.
    static constexpr int kMaxSampleRate = 768'000;

    // Always positive: a header with a rate or channel count of 0 is refused at open.
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channelCount_; }
    // Length in frames, as the header states it (0 when unknown or empty).
    std::int64_t length() const { return length_; }

    std::int64_t framePosition() const { return position_; }
    // Moves the read position; clamped to 0 ... length(). Throws AudioFileError
    // when the file cannot seek.
    void setFramePosition(std::int64_t frame);

    // Reads up to `frames` frames from the current position into one plane
    // per channel (planes.size() == channelCount(), each with room for
    // `frames` floats) and advances the position. Returns the frames actually
    // read, which is less than asked at the end of the file or when the file
    // is truncated; only that many samples of each plane are written.
    // Throws AudioFileError when the decoder reports an error.
    std::int64_t read(std::span<float* const> planes, std::int64_t frames);

private:
    struct State;
    explicit AudioFile(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    double sampleRate_ = 0;
    std::uint32_t channelCount_ = 0;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace platform
