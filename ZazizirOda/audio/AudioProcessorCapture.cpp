// Live capture from the sound server.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioInputDevice.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

namespace {

// Rate that live buffers are resampled to before they reach process; a stream already at this rate
// needs no converter.
constexpr double kTargetRate = double(platform::kSpeechSampleRate);
// Number of the most recent energy entries whose smallest average becomes the noise floor for the
// next buffer's relative energy.
constexpr std::size_t kNoiseFloorEntries = 20;

}  // namespace

// Everything the audio thread touches, behind one lock. The audio thread
// holds it weakly: a capture never keeps the processor's state alive.
struct AudioProcessor::CaptureState {
    // Guards samples, energy and callback; the two settings below are atomics and are read and
    // written without it.
    mutable std::mutex mutex;
    std::vector<float> samples;
    std::vector<AudioEnergy> energy;
    AudioBufferCallback callback;
    // Multiplied by minBufferLength to give the sample count at which process writes its debug
    // log.
    std::atomic<std::int64_t> relativeEnergyWindow{20};
    // Also the frame count requested from each new capture stream in setupEngine.
    std::atomic<std::int64_t> minBufferLength{1600};

    // Energy is measured before the lock is taken. The callback is copied under the lock and
    // called after it is released, so a callback may call setAudioBufferCallback or audioSamples
    // on the same non-recursive mutex without deadlocking.
    void process(const std::vector<float>& buffer) {
        const Energy levels = calculateEnergy(buffer);
        AudioEnergy entry;
        std::size_t count = 0;
        AudioBufferCallback handler;
        {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), buffer.begin(), buffer.end());
            float noiseFloor = std::numeric_limits<float>::infinity();
            // Capping at the history size keeps the start index at zero or above. With no history
            // the loop never runs and the floor stays infinite.
            const std::size_t recent = std::min(energy.size(), kNoiseFloorEntries);
            for (std::size_t i = energy.size() - recent; i < energy.size(); ++i) noiseFloor = std::min(noiseFloor, energy[i].avg);
            // The noise floor is measured before this buffer's entry is pushed, so each buffer is
            // compared with earlier ones only. The 1e-8 minimum keeps a history of silent buffers
            // from giving a floor of zero.
            entry = AudioEnergy{calculateRelativeEnergy(buffer, std::max(noiseFloor, 1e-8f)), levels.avg, levels.max, levels.min};
            energy.push_back(entry);
            count = samples.size();
            handler = callback;
        }
        if (handler) handler(buffer);
        // Settings of 0 would make the period 0: no periodic log then.
        const std::int64_t period = minBufferLength.load() * relativeEnergyWindow.load();
        // With the defaults, the period is 1600 × 20 = 32000. The log fires only when the running
        // total lands exactly on a multiple of 32000, so buffer sizes that step over those
        // multiples never log.
        if (period > 0 && count % static_cast<std::size_t>(period) == 0 &&
            Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug)) {
            Logging::debug("Current audio size: " + std::to_string(count) + " samples, most recent buffer: " +
                           std::to_string(buffer.size()) + " samples, most recent energy: (" + describeNumber(entry.rel) +
                           ", " + describeNumber(entry.avg) + ", " + describeNumber(entry.max) + ", " +
                           describeNumber(entry.min) + ")");
        }
    }
};

struct AudioProcessor::Engine {
    std::unique_ptr<platform::AudioCaptureStream> stream;
};

// Lets the streaming termination handler reach the processor only while it exists. The destructor
// nulls the pointer under the same mutex.
struct AudioProcessor::Lifeline {
    std::mutex mutex;
    AudioProcessor* processor = nullptr;
};

AudioProcessor::AudioProcessor() : state_(std::make_shared<CaptureState>()), lifeline_(std::make_shared<Lifeline>()) {
    lifeline_->processor = this;
}

// The lifeline is cleared first so that a termination handler either finishes before this point or
// finds the pointer null. stopRecording then stops the stream.
AudioProcessor::~AudioProcessor() {
    {
        std::lock_guard lock(lifeline_->mutex);
        lifeline_->processor = nullptr;
    }
    stopRecording();
}

std::unique_ptr<AudioProcessor::Engine> AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID) {
    // Clamping to the uint32 range keeps the cast at the stream constructor from wrapping; a
    // negative setting becomes 0.
    const std::int64_t bufferLength = std::clamp<std::int64_t>(state_->minBufferLength.load(), 0, std::numeric_limits<std::uint32_t>::max());
    // The converter lives as long as the tap that feeds it, one stream of
    // buffers through one converter.
    auto converter = std::make_shared<std::unique_ptr<platform::SampleRateConverter>>();
    // Weak capture means that once the processor's state is gone, the tap returns without touching
    // anything.
    std::weak_ptr<CaptureState> weakState = state_;
    auto tap = [weakState, converter](std::span<const float> interleaved, const platform::CaptureFormat& format) {
        const auto state = weakState.lock();
        if (!state) return;
        // For example, 960 interleaved floats in stereo make 480 frames. Only whole frames are
        // copied, so a trailing partial frame is dropped.
        const auto frames = static_cast<std::uint32_t>(interleaved.size() / format.channelCount);
        platform::AudioPCMBuffer buffer(platform::AudioFormat(format.sampleRate, format.channelCount, true), frames);
        std::copy(interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(frames) * format.channelCount,
                  buffer.floatChannelData(0));
        buffer.setFrameLength(frames);
        // Sums every channel and rescales the sum to the loudest channel's peak.
        auto mono = convertToMono(buffer, AudioInputConfig::SumChannels{});
        if (!mono) return;
        // The converter is set, when needed, before the stream starts. It is empty only when the
        // device already runs at the target rate.
        if (format.sampleRate != kTargetRate && *converter) {
            try {
                mono = resampleBuffer(*mono, **converter);
            } catch (const std::exception& error) {
                Logging::error(std::string("Failed to resample buffer: ") + error.what());
                return;
            }
        }
        // A converter holds back its first few frames: an empty result is no buffer.
        if (mono->frameLength() == 0) return;
        state->process(convertBufferToArray(*mono, 1024));
    };

    auto engine = std::make_unique<Engine>();
    engine->stream = std::make_unique<platform::AudioCaptureStream>(inputDeviceID, static_cast<std::uint32_t>(bufferLength), tap);
    // A missing device is logged but not fatal; the stream built above is still configured and
    // started.
    if (inputDeviceID) {
        if (engine->stream->deviceFound()) {
            Logging::info("Successfully set input device.");
        } else {
            Logging::error("Error setting Audio Unit property: no input device with id " + std::to_string(*inputDeviceID));
        }
    }
    // The rate comes from the opened stream's format, which decides whether a converter is needed.
    const double rate = engine->stream->format().sampleRate;
    if (rate != kTargetRate) {
        try {
            *converter = std::make_unique<platform::SampleRateConverter>(rate, kTargetRate);
        } catch (const platform::SampleRateConverterError&) {
            // On failure the engine is destroyed here and never started, so engine_ in the caller
            // stays as it was.
            throw WhisperError::audioProcessingFailed("Failed to create audio converter");
        }
    }
    engine->stream->start();
    return engine;
}

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
    // Serialises start, pause, resume and stop against one another. The capture thread never takes
    // this lock.
    std::lock_guard control(controlMutex_);
    {
        // History is cleared before setupEngine. If setupEngine throws, the old engine and
        // callback remain but the samples and energy are already gone.
        std::lock_guard lock(state_->mutex);
        state_->samples.clear();
        state_->energy.clear();
    }
    auto engine = setupEngine(inputDeviceID);
    // The engine being replaced (if any) stops as it goes.
    engine_ = std::move(engine);
    {
        std::lock_guard lock(state_->mutex);
        // The callback is installed only after the new stream has started.
        state_->callback = std::move(callback);
    }
    // Remembered so that resumeRecordingLive can tell whether the device has changed.
    lastInputDevice_ = inputDeviceID;
}

std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioProcessor::startStreamingRecordingLive(
    std::optional<AudioDeviceID> inputDeviceID) {
    auto made = AudioSampleStream::makeStream();
    AudioSampleStream stream = std::move(made.first);
    const AudioSampleStream::Continuation continuation = made.second;
    std::weak_ptr<Lifeline> weakLifeline = lifeline_;
    // When the consumer ends the stream, this handler clears the callback and stops capture if the
    // processor still exists. The lifeline mutex is held throughout, so the destructor waits for
    // it to finish.
    continuation.setOnTermination([weakLifeline] {
        const auto lifeline = weakLifeline.lock();
        if (!lifeline) return;
        std::lock_guard lock(lifeline->mutex);
        if (lifeline->processor == nullptr) return;
        lifeline->processor->setAudioBufferCallback(nullptr);
        lifeline->processor->stopRecording();
    });
    try {
        startRecordingLive(inputDeviceID, [continuation](const std::vector<float>& buffer) { continuation.yield(buffer); });
    } catch (...) {
        continuation.finish(std::current_exception());
    }
    return {std::move(stream), continuation};
}

void AudioProcessor::pauseRecording() {
    std::lock_guard control(controlMutex_);
    if (engine_) engine_->stream->pause();
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
    std::lock_guard control(controlMutex_);
    // The same device, including two empty optionals, restarts the existing engine; nothing
    // happens if there is none. A different device builds a new engine, and the old one is
    // destroyed on assignment.
    if (inputDeviceID == lastInputDevice_) {
        if (engine_) engine_->stream->start();
    } else {
        engine_ = setupEngine(inputDeviceID);
    }
    // An empty callback leaves the current one in place.
    if (callback) {
        std::lock_guard lock(state_->mutex);
        state_->callback = std::move(callback);
    }
}

void AudioProcessor::stopRecording() {
    std::lock_guard control(controlMutex_);
    if (!engine_) return;
    // The stream is stopped explicitly before the engine is released.
    engine_->stream->stop();
    engine_.reset();
}

// Takes the same path as live buffers: appends the samples, records one energy entry and calls the
// callback.
void AudioProcessor::processBuffer(const std::vector<float>& buffer) { state_->process(buffer); }

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(state_->mutex);
    return state_->samples;
}

void AudioProcessor::setAudioSamples(std::vector<float> samples) {
    std::lock_guard lock(state_->mutex);
    state_->samples = std::move(samples);
}

// Keeps only the newest keep samples. For example, 10 samples with keep 3 erases the first 7. The
// energy history is left untouched.
void AudioProcessor::purgeAudioSamples(std::int64_t keep) {
    if (keep < 0) {
        Logging::error("Cannot keep a negative number of audio samples: " + std::to_string(keep));
        return;
    }
    std::lock_guard lock(state_->mutex);
    auto& samples = state_->samples;
    // The cast is valid because negative values returned above. A keep of at least the current
    // size leaves the samples unchanged.
    if (static_cast<std::uint64_t>(keep) >= samples.size()) return;
    samples.erase(samples.begin(), samples.end() - keep);
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(state_->mutex);
    std::vector<float> values;
    values.reserve(state_->energy.size());
    // One value per processed buffer, in arrival order.
    for (const auto& entry : state_->energy) values.push_back(entry.rel);
    return values;
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(state_->mutex);
    return state_->energy;
}

std::int64_t AudioProcessor::relativeEnergyWindow() const { return state_->relativeEnergyWindow.load(); }

void AudioProcessor::setRelativeEnergyWindow(std::int64_t window) { state_->relativeEnergyWindow.store(window); }

std::int64_t AudioProcessor::minBufferLength() const { return state_->minBufferLength.load(); }

void AudioProcessor::setMinBufferLength(std::int64_t frames) { state_->minBufferLength.store(frames); }

AudioBufferCallback AudioProcessor::audioBufferCallback() const {
    std::lock_guard lock(state_->mutex);
    return state_->callback;
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(callback);
}

// True from start until stop, including while paused.
bool AudioProcessor::hasAudioEngine() const {
    std::lock_guard control(controlMutex_);
    return engine_ != nullptr;
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
    std::vector<AudioDevice> devices;
    try {
        // A listing failure is logged and yields the devices gathered so far.
        for (const auto& source : platform::listAudioInputDevices()) devices.push_back(AudioDevice{source.index, source.description});
    } catch (const platform::AudioCaptureError&) {
        Logging::error("Error: Unable to get the audio device IDs.");
    }
    return devices;
}

// Permission is inferred only from whether listing devices throws; the list itself is discarded.
bool AudioProcessor::requestRecordPermission() {
    try {
        platform::listAudioInputDevices();
        return true;
    } catch (const platform::AudioCaptureError&) {
        Logging::error("Microphone access denied");
        return false;
    }
}

}  // namespace zaziziroda
