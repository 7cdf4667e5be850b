/*
 * Opens sound files from disk, or from a copied byte buffer, through libsndfile and reads them as
 * one float plane per channel. Both open paths fill a State that holds the libsndfile handle, and
 * the private constructor checks the header before any AudioFile exists; if it rejects the header,
 * State's destructor closes the handle. In-memory files are served by callbacks that read from a
 * MemoryFile's vector and cursor, and these callbacks refuse writes. read() pulls interleaved
 * frames into a reused scratch vector in bounded steps and spreads them across the caller's
 * planes. position_ tracks libsndfile's cursor so setFramePosition() can skip seeks that change
 * nothing.
 */
#include "platform/audio/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// Backing store and cursor of an in-memory file, read through libsndfile's
// virtual I/O.
struct MemoryFile {
    // The file's own copy of the caller's bytes, so the caller's buffer may go away after
    // openMemory returns.
    std::vector<std::uint8_t> bytes;
    // Cursor in bytes; memorySeek keeps it within 0 ... bytes.size().
    sf_count_t offset = 0;
};

sf_count_t memoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

// Resolves whence to a base, rejects overflowing or negative targets with -1 and clamps targets
// past the end to the size; e.g. size 100, cursor 90, SEEK_CUR +20 gives target 110, stored and
// returned as 100.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    sf_count_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = file->offset; break;
        case SEEK_END: base = size; break;
        default: return -1;
    }
    // Base is never negative, so only a positive offset can overflow base + offset.
    if ((offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset)) return -1;
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    file->offset = std::min(target, size);
    return file->offset;
}

// Copies at most the bytes left after the cursor; e.g. size 100, cursor 96, count 10 copies 4
// bytes and returns 4. A non-positive count, or a cursor at the end, returns 0.
sf_count_t memoryRead(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->bytes.size());
    if (count <= 0 || file->offset >= size) return 0;
    const sf_count_t n = std::min(count, size - file->offset);
    std::memcpy(destination, file->bytes.data() + file->offset, static_cast<std::size_t>(n));
    file->offset += n;
    return n;
}

// Reports zero bytes written; files are opened with SFM_READ only.
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->offset; }

}  // namespace

// The destructor body runs sf_close before any member is destroyed, so the MemoryFile behind an
// in-memory handle is still alive while it closes.
struct AudioFile::State {
    SNDFILE* handle = nullptr;
    std::unique_ptr<MemoryFile> memory;  // set for in-memory files; must outlive handle
    std::vector<float> interleaved;      // scratch for de-interleaving reads

    ~State() {
        if (handle != nullptr) sf_close(handle);
    }
};

// Both open paths end here, and the header is read back from the handle itself. If a check throws,
// state_ is already constructed, so its destruction closes the handle.
AudioFile::AudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {
    SF_INFO info{};
    sf_command(state_->handle, SFC_GET_CURRENT_SF_INFO, &info, sizeof(info));
    // A rate or channel count of 0 would make every duration and frame count
    // meaningless (and loops over pieces of the file endless): refuse it here.
    if (info.samplerate <= 0) throw AudioFileError("Invalid sample rate in audio file header");
    // libsndfile turns an AIFF rate it cannot hold (infinite, not a number,
    // 2^63) into 67,108,864 or 800,000,000 Hz; nothing records at such rates.
    if (info.samplerate > kMaxSampleRate) {
        throw AudioFileError("Invalid sample rate in audio file header: above " + std::to_string(kMaxSampleRate) +
                             " Hz");
    }
    if (info.channels <= 0) throw AudioFileError("Invalid channel count in audio file header");
    sampleRate_ = static_cast<double>(info.samplerate);
    channelCount_ = static_cast<std::uint32_t>(info.channels);
    // A negative frame count from the header becomes 0.
    length_ = std::max<sf_count_t>(info.frames, 0);
    // libsndfile reports an unknown length as a huge count for some streams.
    if (length_ == SF_COUNT_MAX) length_ = 0;
}

AudioFile AudioFile::open(const std::filesystem::path& path) {
    auto state = std::make_unique<State>();
    SF_INFO info{};
    // The SF_INFO filled here goes unused; the constructor queries the handle again.
    state->handle = sf_open(path.c_str(), SFM_READ, &info);
    if (state->handle == nullptr) {
        throw AudioFileError(std::string("Cannot open audio file ") + path.string() + ": " + sf_strerror(nullptr));
    }
    return AudioFile(std::move(state));
}

AudioFile AudioFile::openMemory(std::span<const std::uint8_t> bytes) {
    auto state = std::make_unique<State>();
    state->memory = std::make_unique<MemoryFile>();
    state->memory->bytes.assign(bytes.begin(), bytes.end());
    // Static because it holds only function pointers; the per-file MemoryFile reaches the
    // callbacks through the user pointer.
    static SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    state->handle = sf_open_virtual(&io, SFM_READ, &info, state->memory.get());
    if (state->handle == nullptr) {
        throw AudioFileError(std::string("Cannot open audio data: ") + sf_strerror(nullptr));
    }
    return AudioFile(std::move(state));
}

// Defaulted here, where State is complete, because destroying a unique_ptr needs the full type.
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

// Clamps first, e.g. length 1000 and frame 1500 seek to 1000. position_ changes only after sf_seek
// succeeds, so a failed seek leaves it as it was.
void AudioFile::setFramePosition(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, length_);
    if (frame == position_) return;
    if (sf_seek(state_->handle, frame, SEEK_SET) < 0) {
        throw AudioFileError(std::string("Cannot seek in audio file: ") + sf_strerror(state_->handle));
    }
    position_ = frame;
}

// Example: stereo, 40000 frames asked, read in steps of 16384, 16384 and 7232 frames, each
// de-interleaved into both planes at offset done.
std::int64_t AudioFile::read(std::span<float* const> planes, std::int64_t frames) {
    if (planes.size() != channelCount_) throw AudioFileError("Read buffer has the wrong number of channels");
    if (frames <= 0) return 0;
    const std::size_t channels = channelCount_;
    std::int64_t done = 0;
    // Read in bounded steps so the interleaved scratch stays small whatever
    // the request.
    constexpr std::int64_t step = 16384;
    while (done < frames) {
        const std::int64_t want = std::min(step, frames - done);
        state_->interleaved.resize(static_cast<std::size_t>(want) * channels);
        const sf_count_t got = sf_readf_float(state_->handle, state_->interleaved.data(), want);
        if (got < 0) throw AudioFileError("Error reading audio file");
        // Zero frames with no error reported is the end of the data, so the frames read so far are
        // returned.
        if (got == 0) {
            const int error = sf_error(state_->handle);
            if (error != SF_ERR_NO_ERROR) throw AudioFileError(sf_error_number(error));
            break;
        }
        const float* source = state_->interleaved.data();
        // A single channel's interleaved layout is already planar, so one copy does it.
        if (channels == 1) {
            std::memcpy(planes[0] + done, source, static_cast<std::size_t>(got) * sizeof(float));
        } else {
            for (std::size_t c = 0; c < channels; ++c) {
                float* destination = planes[c] + done;
                for (sf_count_t f = 0; f < got; ++f) destination[f] = source[static_cast<std::size_t>(f) * channels + c];
            }
        }
        done += got;
        if (got < want) break;  // end of data: a short read, never stale samples
    }
    // Only the frames actually read move the position, keeping it in step with libsndfile's
    // cursor.
    position_ += done;
    return done;
}

}  // namespace platform
