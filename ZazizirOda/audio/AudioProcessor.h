#pragma once

// The engine's default audio stage: loads sound files as 16 kHz mono float
// samples (libsndfile, then channel reduction and libsoxr rate conversion),
// cuts model windows, measures energy, and records live input from the sound
// server.
//
//   using zaziziroda::AudioProcessor;
//   const AudioInputConfig::ChannelMode mix = AudioInputConfig::SumChannels{};
//   std::vector<float> samples = AudioProcessor::loadAudioAsFloatArray("talk.flac", mix);
//   auto window = AudioProcessor::padOrTrimWindow(samples, 0, Constants::defaultWindowSamples);
//
//   AudioProcessor microphone;                          // live input
//   microphone.startRecordingLive(std::nullopt, [](const std::vector<float>& block) { ... });
//   ...
//   microphone.stopRecording();
//   std::vector<float> heard = microphone.audioSamples();  // 16 kHz mono
//
// The static operations keep no state and may run on any thread at once.
// Starting, pausing, resuming and stopping a recording take one control
// lock, so any thread may call them. Capture buffers arrive on the audio
// thread; reading the samples or the energy and purging are safe while a
// recording runs.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ZazizirOda/audio/AudioDevice.h"
#include "ZazizirOda/audio/AudioEnergy.h"
#include "ZazizirOda/core/AudioProcessing.h"
#include "ZazizirOda/core/VoiceActivityDetector.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/base/BitmapImage.h"

namespace platform {
class AudioCaptureStream;
class SampleRateConverter;
}  // namespace platform

namespace zaziziroda {

class AudioProcessor : public AudioProcessing {
public:
    using ChannelMode = AudioInputConfig::ChannelMode;

    AudioProcessor();
    // Stops a running capture first.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    // ---- Loading (static) ----

    // A file, or the stretch between the times in seconds, as a 16 kHz mono
    // buffer. A missing file fails with loadAudioFailed "Resource path does
    // not exist <path>"; a file that cannot be opened or is not audio with
    // platform::AudioFileError.
    static platform::AudioPCMBuffer loadAudioFile(const std::string& path, const ChannelMode& channelMode,
                                                  std::optional<double> startTime = std::nullopt,
                                                  std::optional<double> endTime = std::nullopt,
                                                  std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // The same from an open file; starts by moving its position to the start time.
    static platform::AudioPCMBuffer loadAudio(platform::AudioFile& file, const ChannelMode& channelMode,
                                              std::optional<double> startTime = std::nullopt,
                                              std::optional<double> endTime = std::nullopt,
                                              std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // A whole file, all channels summed, loaded on a thread of its own; the
    // future carries the same errors as loadAudioFile.
    static std::future<platform::AudioPCMBuffer> loadAudioAsync(const std::string& path);
    // The raw bytes of the samples (four per sample) serve unchanged as the
    // pixels of a bitmap of the given size, each side truncated to a whole
    // number. Nothing when a side is not a positive finite number or the
    // samples hold fewer bytes than width x height x 4.
    static std::optional<platform::BitmapImage> createWaveformImage(const std::vector<float>& audio, double width,
                                                                    double height);
    // A whole file (or the stretch between the times) as samples, converted
    // in pieces of at most 600 seconds so long files never sit in memory twice.
    static std::vector<float> loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                    std::optional<double> startTime = std::nullopt,
                                                    std::optional<double> endTime = std::nullopt);
    // Several files at once, in parallel: one outcome per path, in input order.
    static std::vector<Outcome<std::vector<float>>> loadAudioFiles(const std::vector<std::string>& paths,
                                                                   const ChannelMode& channelMode);
    // Channel 0 of the buffer's frames in use, copied `chunkSize` frames at a
    // time; the copied frames are cleared in the buffer. chunkSize < 1 is
    // taken as 1.
    static std::vector<float> convertBufferToArray(platform::AudioPCMBuffer& buffer, std::int64_t chunkSize);
    // The window of `length` samples from `startAt`, zero-padded; nothing
    // (after the error log "startIndex is outside the buffer size") when
    // `startAt` lies outside the samples or `length` < 1.
    static std::optional<platform::MLMultiArray> padOrTrimWindow(const std::vector<float>& samples,
                                                                 std::int64_t startAt, std::int64_t length);

    // ---- Channel reduction and rate conversion (static) ----

    // Reads `frameCount` frames (the rest of the file when absent) from the
    // file's current position in blocks of `maxReadFrameSize` frames, reduces
    // each to mono and converts it, as one continuous stream, to the target
    // rate. Nothing (after an error log) on failure.
    static std::optional<platform::AudioPCMBuffer> resampleAudio(platform::AudioFile& file, double sampleRate,
                                                                 std::uint32_t channelCount,
                                                                 const ChannelMode& channelMode,
                                                                 std::optional<std::uint32_t> frameCount,
                                                                 std::uint32_t maxReadFrameSize);
    // One channel out of several: the chosen channel, or the listed channels
    // summed and scaled back to the loudest one's peak. A buffer with fewer
    // than two channels comes back unchanged.
    static std::optional<platform::AudioPCMBuffer> convertToMono(const platform::AudioPCMBuffer& buffer,
                                                                 const ChannelMode& mode);
    // A whole buffer converted to another rate (one self-contained conversion).
    static std::optional<platform::AudioPCMBuffer> resampleAudio(const platform::AudioPCMBuffer& buffer,
                                                                 double sampleRate, std::uint32_t channelCount);
    // The next block of a stream through a running converter (mono in, mono
    // out). Throws WhisperError (audioProcessingFailed).
    static platform::AudioPCMBuffer resampleBuffer(const platform::AudioPCMBuffer& buffer,
                                                   platform::SampleRateConverter& converter);

    // ---- Energy (static) ----

    struct Energy {
        float avg = 0;
        float max = 0;
        float min = 0;
    };
    static float calculateAverageEnergy(std::span<const float> signal);
    static Energy calculateEnergy(std::span<const float> signal);
    static float calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference);
    static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> signal, std::int64_t chunkCount,
                                                            std::int64_t frameLengthSamples,
                                                            std::int64_t frameOverlapSamples, float energyThreshold);
    static std::vector<ActivityRange> calculateNonSilentChunks(std::span<const float> signal);
    static bool isVoiceDetected(std::span<const float> relativeEnergy, float nextBufferInSeconds,
                                float silenceThreshold);

    // ---- Devices (static) ----

    // Every input device of the sound server; empty (after an error log)
    // when the server cannot be asked.
    static std::vector<AudioDevice> getAudioDevices();
    // Linux has no per-application microphone permission: true when the
    // sound server can be reached.
    static bool requestRecordPermission();

    // ---- AudioProcessing ----

    platform::AudioPCMBuffer loadAudio(const std::string& path, const ChannelMode& channelMode,
                                       std::optional<double> startTime = std::nullopt,
                                       std::optional<double> endTime = std::nullopt,
                                       std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const override;
    std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                       const ChannelMode& channelMode) const override;
    std::optional<platform::MLMultiArray> padOrTrimAudio(const std::vector<float>& samples, std::int64_t startAt,
                                                         std::int64_t length, bool saveSegment) const override;
    std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                      std::int64_t length) override;

    std::vector<float> audioSamples() const override;
    // Keeps the newest `keep` samples. A negative count is refused (error
    // log) and changes nothing.
    void purgeAudioSamples(std::int64_t keep) override;
    std::vector<float> relativeEnergy() const override;
    std::int64_t relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(std::int64_t window) override;

    void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;
    std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<AudioDeviceID> inputDeviceID) override;
    void pauseRecording() override;
    void stopRecording() override;
    void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;

    // ---- Capture state ----

    std::vector<AudioEnergy> audioEnergy() const;
    void setAudioSamples(std::vector<float> samples);
    AudioBufferCallback audioBufferCallback() const;
    void setAudioBufferCallback(AudioBufferCallback callback);
    // The capture buffer size in frames asked of the sound server (1,600).
    std::int64_t minBufferLength() const;
    void setMinBufferLength(std::int64_t frames);
    // Whether a capture engine exists (recording or paused).
    bool hasAudioEngine() const;

    // Takes one converted 16 kHz mono buffer: appends it and its energy entry
    // and hands it to the callback. Called on the audio thread.
    void processBuffer(const std::vector<float>& buffer);

    // The shared capture state; the audio thread holds it weakly.
    struct CaptureState;

private:
    // The conversions above, appending their samples to `output` instead of
    // building a buffer, so piece-wise loading writes every sample once.
    static void loadInto(platform::AudioFile& file, const ChannelMode& channelMode, std::optional<double> startTime,
                         std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize,
                         std::vector<float>& output);
    static bool resampleInto(platform::AudioFile& file, double sampleRate, std::uint32_t channelCount,
                             const ChannelMode& channelMode, std::optional<std::uint32_t> frameCount,
                             std::uint32_t maxReadFrameSize, std::vector<float>& output);

    struct Engine;
    struct Lifeline;
    std::unique_ptr<Engine> setupEngine(std::optional<AudioDeviceID> inputDeviceID);

    std::shared_ptr<CaptureState> state_;
    std::shared_ptr<Lifeline> lifeline_;  // lets stream handlers reach the processor while it lives
    mutable std::mutex controlMutex_;     // serialises start, pause, resume and stop
    std::unique_ptr<Engine> engine_;
    std::optional<AudioDeviceID> lastInputDevice_;
};

}  // namespace zaziziroda
