/*
 * Plays one theme sound at a time on a worker thread. playThen decodes the whole file into a Clip
 * and puts it in the single pending_ slot; loop takes the clip and plays it through playClip on a
 * fresh connection. Each request and the destructor bump generation_ and wake the playing
 * connection's event loop, and playClip rechecks that number after every wait. A clip's finished
 * callback runs after playing, when a newer clip replaces it before it starts, at destruction, or
 * at once when the file cannot be used.
 */
#include "platform/desktop/linux/ThemeSoundPlayer.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <sndfile.h>

#include <chrono>

#include "platform/audio/PulseConnection.h"
#include "platform/base/Logger.h"
#include "platform/base/UserFolders.h"

namespace platform::desktop {

namespace {

// What the server holds ahead of the playback: how late a cut takes effect.
constexpr std::chrono::microseconds kBufferedAudio{150'000};

const char* soundName(DictationSound sound) {
    switch (sound) {
    case DictationSound::start: return "message-new-instant";
    case DictationSound::confirm: return "complete";
    case DictationSound::cancel: return "dialog-warning";
    }
    return "";
}

}  // namespace

ThemeSoundPlayer::ThemeSoundPlayer(std::vector<std::filesystem::path> dataFolders)
    : folders_(dataFolders.empty() ? platform::userFolders().dataSearchPath() : std::move(dataFolders)), thread_([this] { loop(); }) {}

ThemeSoundPlayer::~ThemeSoundPlayer() {
    std::function<void()> unplayed;
    {
        std::lock_guard lock(mutex_);
        // stopping_ ends loop's wait, the generation bump makes a playing sound see its cut, and
        // cutPlayback wakes it if it waits on its connection.
        stopping_ = true;
        ++generation_;
        cutPlayback();
        // A clip that never started still gets its callback, run outside the lock after the thread
        // has ended.
        if (pending_) unplayed = std::move(pending_->finished);
    }
    changed_.notify_all();
    thread_.join();
    if (unplayed) unplayed();
}

std::optional<std::filesystem::path> ThemeSoundPlayer::fileFor(DictationSound sound) const {
    for (const auto& folder : folders_) {
        // Folders are searched in order, trying .oga, then .ogg, then .wav in each; the first
        // regular file wins, and a stat error counts as no file.
        for (const char* extension : {".oga", ".ogg", ".wav"}) {
            auto path = folder / "sounds/freedesktop/stereo" / (std::string(soundName(sound)) + extension);
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) return path;
        }
    }
    return std::nullopt;
}

bool ThemeSoundPlayer::play(DictationSound sound) { return playThen(sound, {}); }

bool ThemeSoundPlayer::playThen(DictationSound sound, std::function<void()> finished) {
    const auto done = [&finished] {
        if (finished) finished();
        return false;
    };
    const auto path = fileFor(sound);
    if (!path) return done();
    SF_INFO info{};
    SNDFILE* file = sf_open(path->c_str(), SFM_READ, &info);
    if (file == nullptr) return done();
    Clip clip{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)), info.channels, info.samplerate,
              std::move(finished)};
    // The whole file is decoded on the caller's thread; a short read shrinks the buffer to the
    // frames actually read.
    const sf_count_t read = sf_readf_float(file, clip.samples.data(), info.frames);
    sf_close(file);
    if (read <= 0 || info.channels <= 0) {
        if (clip.finished) clip.finished();
        return false;
    }
    clip.samples.resize(static_cast<std::size_t>(read * info.channels));
    std::function<void()> replaced;
    {
        std::lock_guard lock(mutex_);
        if (pending_) replaced = std::move(pending_->finished);  // never started: it ends here
        pending_ = std::move(clip);
        ++generation_;  // cuts the sound that plays now
        cutPlayback();
    }
    changed_.notify_all();
    // The replaced clip's callback runs on the caller's thread after mutex_ is released.
    if (replaced) replaced();
    return true;
}

void ThemeSoundPlayer::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !playing_; });
}

void ThemeSoundPlayer::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // stopping_ is checked first, so a clip still pending at destruction is never played here;
        // the destructor runs its callback instead.
        changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_) return;
        Clip clip = std::move(*pending_);
        pending_.reset();
        playing_ = true;
        // The generation is taken under the same lock as the clip, so any later playThen or the
        // destructor makes it stale and playClip stops.
        const std::uint64_t generation = generation_;
        lock.unlock();
        playClip(clip, generation);
        if (clip.finished) clip.finished();
        lock.lock();
        playing_ = false;
        changed_.notify_all();
    }
}

void ThemeSoundPlayer::cutPlayback() {
    // Under mutex_, so the loop it signals cannot go away meanwhile; the
    // player's thread never takes mutex_ while it holds that loop's lock.
    if (activeLoop_ == nullptr) return;
    pa_threaded_mainloop_lock(activeLoop_);
    pa_threaded_mainloop_signal(activeLoop_, 0);
    pa_threaded_mainloop_unlock(activeLoop_);
}

namespace {

void signalLoop(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

void signalLoopOnWrite(pa_stream*, std::size_t, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signalLoopOnDrain(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

void ThemeSoundPlayer::playClip(const Clip& clip, std::uint64_t generation) {
    std::optional<pulse::Connection> connection;
    try {
        connection.emplace("Velmorand");
    } catch (const AudioCaptureError& error) {
        // The exchange lets only the first failed connection of this player log; the clip is
        // skipped and loop still runs its callback.
        if (!serverMissingLogged_.exchange(true)) {
            Logger("com.harmelund.velmorand", "sounds").error(std::string("No sound server for the dictation sounds: ") +
                                                               error.what());
        }
        return;
    }
    pa_threaded_mainloop* loop = connection->loop();
    {
        std::lock_guard lock(mutex_);
        // Published under mutex_ so cutPlayback can signal this loop while the sound plays.
        activeLoop_ = loop;
    }
    {
        pulse::Connection::Lock lock(*connection);
        // True once playThen or the destructor has moved generation_ past the value loop took;
        // every wait below rechecks it after waking.
        const auto cut = [&] { return generation_ != generation; };
        pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(clip.rate),
                              static_cast<std::uint8_t>(clip.channels)};
        pa_stream* stream = pa_stream_new(connection->context(), "dictation sound", &format, nullptr);
        if (stream != nullptr) {
            pa_stream_set_state_callback(stream, signalLoop, loop);
            pa_stream_set_write_callback(stream, signalLoopOnWrite, loop);
            // The server holds only a short buffer ahead of the playback, and
            // nothing here waits for room in it except on this loop, which a
            // newer sound or the player's end (at quit) wakes: either cuts
            // the sound within that buffer, whatever pace the output keeps.
            pa_buffer_attr buffer;
            // The value (uint32_t)-1 leaves maxlength, prebuf, minreq and fragsize to the server;
            // only tlength is chosen.
            buffer.maxlength = std::uint32_t(-1);
            // tlength is 150 ms of audio in bytes: at 48 kHz stereo float32, 7,200 frames of 8
            // bytes each give 57,600 bytes.
            buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferedAudio.count(), &format));
            buffer.prebuf = std::uint32_t(-1);
            buffer.minreq = std::uint32_t(-1);
            buffer.fragsize = std::uint32_t(-1);
            bool ready = pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
            // Waits for READY, waking on state changes or a cut; a failed or terminated state ends
            // the attempt.
            while (ready && !cut()) {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_READY) break;
                if (!PA_STREAM_IS_GOOD(state)) ready = false;
                else pa_threaded_mainloop_wait(loop);
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(clip.samples.data());
            const std::size_t total = clip.samples.size() * sizeof(float);
            std::size_t offset = 0;
            while (ready && !cut() && offset < total) {
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                    ready = false;
                    break;
                }
                const std::size_t room = pa_stream_writable_size(stream);
                // No room, or (size_t)-1 on error, means waiting for the write callback or a cut
                // before checking again.
                if (room == 0 || room == std::size_t(-1)) {
                    pa_threaded_mainloop_wait(loop);
                    continue;
                }
                // Whole frames only.
                const std::size_t frame = pa_frame_size(&format);
                // The count is rounded down to whole frames: with 8-byte frames and 100 bytes of
                // room, 96 bytes are written.
                std::size_t count = std::min(room, total - offset) / frame * frame;
                if (count == 0) count = std::min(frame, total - offset);
                if (pa_stream_write(stream, bytes + offset, count, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                    ready = false;
                    break;
                }
                offset += count;
            }
            if (ready && !cut()) {
                // Done once the server has played it all: callers wait for
                // this (the start sound ends before the output is muted).
                if (pa_operation* drain = pa_stream_drain(stream, signalLoopOnDrain, loop)) {
                    while (pa_operation_get_state(drain) == PA_OPERATION_RUNNING && !cut() &&
                           PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                        pa_threaded_mainloop_wait(loop);
                    }
                    // A drain still running here was cut or its stream failed, so it is cancelled
                    // before its reference is dropped.
                    if (pa_operation_get_state(drain) == PA_OPERATION_RUNNING) pa_operation_cancel(drain);
                    pa_operation_unref(drain);
                }
            }
            // A cut sound stops here: what the server still holds goes with
            // the stream.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }
    std::lock_guard lock(mutex_);
    // Cleared before the connection declared at the top is destroyed on return, so cutPlayback
    // never signals a freed loop.
    activeLoop_ = nullptr;
}

}  // namespace platform::desktop
