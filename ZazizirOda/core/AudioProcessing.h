#pragma once

// The audio stage: loads audio files as 16 kHz mono float samples, cuts model
// windows out of sample arrays, and records the microphone. The engine's
// default is the audio front end's AudioProcessor; a configuration may supply
// any other implementation. Every sample array that passes between stages is
// 16,000 Hz, one channel, 32-bit float. File loading is a member like the
// rest, so a replacement stage can supply its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZazizirOda/core/AsyncThrowingStream.h"
#include "ZazizirOda/core/AudioInputConfig.h"
#include "ZazizirOda/core/Outcome.h"
#include "ZazizirOda/core/StageTensors.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace zaziziroda {

// An input device identifier; absent means the system's default input.
using AudioDeviceID = std::uint32_t;

// Receives every captured buffer, converted to 16 kHz mono samples.
using AudioBufferCallback = std::function<void(const std::vector<float>&)>;

using AudioSampleStream = AsyncThrowingStream<std::vector<float>>;

class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // A file (or the stretch between the times in seconds) as a 16 kHz mono
    // buffer. Throws WhisperError (loadAudioFailed) or the platform's error.
    virtual platform::AudioPCMBuffer loadAudio(const std::string& path,
                                               const AudioInputConfig::ChannelMode& channelMode,
                                               std::optional<double> startTime = std::nullopt,
                                               std::optional<double> endTime = std::nullopt,
                                               std::optional<std::uint32_t> maxReadFrameSize = std::nullopt) const = 0;
    // Several files at once: one outcome per path, in input order; a failed
    // file does not stop the others.
    virtual std::vector<Outcome<std::vector<float>>> loadAudio(const std::vector<std::string>& paths,
                                                               const AudioInputConfig::ChannelMode& channelMode) const = 0;
    // The window of `length` samples from `startAt`, padded with zeros or cut;
    // nothing (after an error log) when `startAt` lies outside the samples.
    virtual std::optional<platform::MLMultiArray> padOrTrimAudio(const std::vector<float>& samples,
                                                                 std::int64_t startAt, std::int64_t length,
                                                                 bool saveSegment) const = 0;

    // Every sample captured since the last start. Safe to call while recording.
    virtual std::vector<float> audioSamples() const = 0;
    // Drops all but the last `keep` captured samples.
    virtual void purgeAudioSamples(std::int64_t keep) = 0;
    // The relative energy (0 ... 1) of every captured buffer, in order.
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual std::int64_t relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(std::int64_t window) = 0;

    // Starts capture; throws WhisperError or the platform's error.
    virtual void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;
    // Starts capture into a stream; ending the stream stops the recording.
    virtual std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<AudioDeviceID> inputDeviceID) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) = 0;

    // The window the transcribe task feeds to the feature extractor.
    virtual std::optional<AudioProcessorOutputType> padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                              std::int64_t length) = 0;
};

}  // namespace zaziziroda
