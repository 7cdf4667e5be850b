/*
 * Opens a PulseAudio record stream on one input source and hands its float frames to a callback on
 * the connection's event thread. The constructor holds the connection lock throughout. It finds
 * the requested or default source, creates a 32-bit float stream at that source's rate and channel
 * count, connects it corked and waits until it is ready. start() and pause() flip the shared
 * running flag and uncork or cork the stream, and deliver() checks that flag. stop() detaches the
 * callbacks and releases the stream, and also the connection when called outside the event thread.
 */
#include "platform/audio/AudioCaptureStream.h"

#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <string>

#include "platform/audio/PulseConnection.h"

namespace platform {

// Kept behind a pointer that the read callback receives as user data. stopped is final once set,
// while running toggles with start() and pause().
struct AudioCaptureStream::Stream {
    pa_stream* handle = nullptr;
    BufferCallback callback;
    CaptureFormat format;
    bool running = false;
    bool stopped = false;
};

namespace {

// Filled by takeSource during one source lookup. found keeps a later source from overwriting the
// first.
struct SourceLookup {
    pa_threaded_mainloop* loop;
    bool found = false;
    std::string name;
    pa_sample_spec sampleFormat{};
};

// Called once per source and once more at the end of the list. It keeps the first source and wakes
// the waiting thread only when eol is non-zero.
void takeSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* lookup = static_cast<SourceLookup*>(user);
    if (eol == 0 && info != nullptr && !lookup->found) {
        lookup->found = true;
        lookup->name = info->name ? info->name : "";
        lookup->sampleFormat = info->sample_spec;
    }
    if (eol != 0) pa_threaded_mainloop_signal(lookup->loop, 0);
}

// Wakes the constructor's wait loop on every state change, so that it re-reads the state.
void signalStreamState(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Wakes the thread waiting on a cork request, whatever its success flag.
void signalSuccess(pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Runs on the event thread with the loop's lock held.
void deliver(pa_stream* handle, std::size_t, void* user) {
    auto* stream = static_cast<AudioCaptureStream::Stream*>(user);
    // Drains all readable data in one call. Each peek yields the next fragment, and the loop ends
    // when nothing is left or peek fails.
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(handle, &data, &bytes) < 0 || bytes == 0) return;
        // data is null for a hole in the stream: nothing to hand over.
        if (data != nullptr && stream->running && stream->callback) {
            const std::size_t samples = bytes / sizeof(float);
            // Only whole frames are passed on. With 2 channels, 1023 floats become 1022, and the
            // odd sample is dropped with the fragment.
            const std::size_t whole = samples - samples % stream->format.channelCount;
            if (whole > 0) stream->callback(std::span<const float>(static_cast<const float*>(data), whole), stream->format);
        }
        // A peeked fragment is dropped even when paused or a hole, so unread data does not pile up
        // in the server's buffer.
        pa_stream_drop(handle);
    }
}

}  // namespace

AudioCaptureStream::AudioCaptureStream(std::optional<std::uint32_t> sourceIndex, std::uint32_t bufferFrames,
                                       BufferCallback callback)
    : connection_(std::make_unique<pulse::Connection>("velmorand-capture")), stream_(std::make_unique<Stream>()) {
    stream_->callback = std::move(callback);
    // The lock stays held for the whole constructor. pa_threaded_mainloop_wait below releases it
    // while waiting, so the event thread can run the callbacks.
    pulse::Connection::Lock lock(*connection_);
    pa_context* context = connection_->context();

    SourceLookup lookup{connection_->loop(), false, {}, {}};
    // deviceFound_ stays true when no index was given. It becomes false only when the requested
    // index matched no source.
    if (sourceIndex) {
        connection_->waitFor(pa_context_get_source_info_by_index(context, *sourceIndex, takeSource, &lookup));
        deviceFound_ = lookup.found;
    }
    if (!lookup.found) {
        // "@DEFAULT_SOURCE@" is the server's name for its current default input.
        connection_->waitFor(pa_context_get_source_info_by_name(context, "@DEFAULT_SOURCE@", takeSource, &lookup));
    }
    if (!lookup.found) throw AudioCaptureError("No audio input device is available");
    if (lookup.sampleFormat.channels == 0 || lookup.sampleFormat.rate == 0) throw AudioCaptureError("The input device reports no usable format");

    // Asks for little-endian 32-bit floats at the source's own rate and channel count, so only the
    // sample type may need converting.
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, lookup.sampleFormat.rate, lookup.sampleFormat.channels};
    format_ = CaptureFormat{static_cast<double>(sampleFormat.rate), sampleFormat.channels};
    stream_->format = format_;
    stream_->handle = pa_stream_new(context, "Velmorand capture", &sampleFormat, nullptr);
    if (stream_->handle == nullptr) throw AudioCaptureError(std::string("Cannot create capture stream: ") + connection_->lastError());

    pa_stream_set_state_callback(stream_->handle, signalStreamState, connection_->loop());
    pa_stream_set_read_callback(stream_->handle, deliver, stream_.get());
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For example, 1024 frames of stereo float give 1024 × 8 = 8192 bytes. (uint32_t)-1 leaves a
    // field to the server.
    attributes.fragsize = bufferFrames > 0 ? bufferFrames * static_cast<std::uint32_t>(pa_frame_size(&sampleFormat))
                                           : static_cast<std::uint32_t>(-1);
    // START_CORKED keeps data from flowing until start(). ADJUST_LATENCY lets the requested
    // fragment size govern the latency.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_->handle, lookup.name.c_str(), &attributes, flags) < 0) {
        pa_stream_unref(stream_->handle);
        stream_->handle = nullptr;
        throw AudioCaptureError(std::string("Cannot connect capture stream: ") + connection_->lastError());
    }
    // Waits until the stream is ready. Any failed or terminated state throws with the server's
    // error text, which is read before the callbacks are detached and the handle is released.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_->handle);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
            const std::string error = connection_->lastError();
            pa_stream_set_state_callback(stream_->handle, nullptr, nullptr);
            pa_stream_set_read_callback(stream_->handle, nullptr, nullptr);
            pa_stream_unref(stream_->handle);
            stream_->handle = nullptr;
            throw AudioCaptureError("Capture stream failed: " + error);
        }
        pa_threaded_mainloop_wait(connection_->loop());
    }
}

AudioCaptureStream::~AudioCaptureStream() { stop(); }

namespace {

// Pauses or resumes the stream and waits for the server's answer. A request that cannot be sent
// throws.
void cork(pulse::Connection& connection, pa_stream* handle, bool paused) {
    pa_operation* operation = pa_stream_cork(handle, paused ? 1 : 0, signalSuccess, connection.loop());
    if (operation == nullptr) throw AudioCaptureError(std::string("Cannot change the capture state: ") + connection.lastError());
    connection.waitFor(operation);
}

}  // namespace

void AudioCaptureStream::start() {
    if (!connection_) throw AudioCaptureError("The capture stream has been stopped");
    pulse::Connection::Lock lock(*connection_);
    // Checked again under the lock, because a stop() from the event thread keeps connection_ but
    // marks the stream stopped.
    if (stream_->stopped || stream_->handle == nullptr) throw AudioCaptureError("The capture stream has been stopped");
    if (stream_->running) return;
    // Set before uncorking, so buffers arriving while the request is pending are already handed
    // over.
    stream_->running = true;
    cork(*connection_, stream_->handle, false);
}

void AudioCaptureStream::pause() {
    if (!connection_) return;
    pulse::Connection::Lock lock(*connection_);
    if (stream_->stopped || !stream_->running) return;
    // Cleared first, so deliver stops passing buffers on at once, before the server confirms the
    // cork.
    stream_->running = false;
    cork(*connection_, stream_->handle, true);
}

void AudioCaptureStream::stop() {
    if (!connection_) return;
    {
        pulse::Connection::Lock lock(*connection_);
        if (stream_->stopped) return;
        stream_->stopped = true;
        stream_->running = false;
        if (stream_->handle != nullptr) {
            // The callbacks are detached before disconnecting, and with the lock held no deliver
            // call is running. This keeps the callback from running after stop().
            pa_stream_set_read_callback(stream_->handle, nullptr, nullptr);
            pa_stream_set_state_callback(stream_->handle, nullptr, nullptr);
            pa_stream_disconnect(stream_->handle);
            pa_stream_unref(stream_->handle);
            stream_->handle = nullptr;
        }
    }
    // Joining the event thread is impossible from inside it; a stream stopped
    // from its own callback is released when it is destroyed elsewhere.
    if (!connection_->inEventThread()) connection_.reset();
}

// Answers false once the connection is gone; otherwise it gives the running flag that deliver
// checks.
bool AudioCaptureStream::isRunning() const {
    if (!connection_) return false;
    pulse::Connection::Lock lock(*connection_);
    return stream_->running;
}

}  // namespace platform
