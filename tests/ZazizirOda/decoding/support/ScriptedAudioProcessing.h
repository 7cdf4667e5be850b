/*
 * Stands in for the audio processor in streaming tests. The test pushes samples and energies
 * through the setters and fires capture buffers with deliverBuffer, while the transcriber's loop
 * reads them through the AudioProcessing overrides. One mutex guards the samples, the energies and
 * the callback. The failure switches and call counters are atomics that the test may flip or read
 * at any time. File loading and stream capture throw logic_error.
 */
#pragma once

// An audio processor for streaming tests: the test sets the captured samples
// and energies, and may make the capture start or the window cut fail.
// Thread-safe: the transcriber's loop reads while the test writes.

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/AudioProcessing.h"

namespace velmorand_test {

class ScriptedAudioProcessing final : public zaziziroda::AudioProcessing {
public:
    void setSamples(std::vector<float> samples) {
        std::lock_guard lock(mutex_);
        samples_ = std::move(samples);
    }
    void setEnergy(std::vector<float> energy) {
        std::lock_guard lock(mutex_);
        energy_ = std::move(energy);
    }
    // Sends one buffer to the capture callback, as the capture thread does.
    void deliverBuffer() {
        // The callback is copied under the lock and called outside it. A callback that calls
        // setSamples or stopRecording therefore doesn't block on a mutex this thread holds. The
        // buffer passed is empty.
        zaziziroda::AudioBufferCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) callback({});
    }

    // Makes startRecordingLive throw runtime_error after it has counted the attempt.
    std::atomic<bool> failCaptureStart{false};
    // Makes every padOrTrim call return nullopt; padOrTrimAudio is not affected.
    std::atomic<bool> failWindows{false};
    // Incremented on every startRecordingLive call, including ones that throw.
    std::atomic<int> captureStarts{0};
    std::atomic<int> captureStops{0};

    platform::AudioPCMBuffer loadAudio(const std::string&, const zaziziroda::AudioInputConfig::ChannelMode&,
                                       std::optional<double>, std::optional<double>,
                                       std::optional<std::uint32_t>) const override {
        throw std::logic_error("not used");
    }
    std::vector<zaziziroda::Outcome<std::vector<float>>> loadAudio(
        const std::vector<std::string>&, const zaziziroda::AudioInputConfig::ChannelMode&) const override {
        throw std::logic_error("not used");
    }
    std::optional<platform::MLMultiArray> padOrTrimAudio(const std::vector<float>& samples, std::int64_t startAt,
                                                         std::int64_t length, bool) const override {
        // The trailing flag is ignored, and failWindows doesn't apply here.
        return zaziziroda::AudioProcessor::padOrTrimWindow(samples, startAt, length);
    }
    std::vector<float> audioSamples() const override {
        std::lock_guard lock(mutex_);
        // Returns a copy, so a later setSamples doesn't change what the reader holds.
        return samples_;
    }
    // Does nothing, so samples set by the test stay until the test replaces them.
    void purgeAudioSamples(std::int64_t) override {}
    std::vector<float> relativeEnergy() const override {
        std::lock_guard lock(mutex_);
        return energy_;
    }
    // Fixed at 20; the setter below ignores its argument.
    std::int64_t relativeEnergyWindow() const override { return 20; }
    void setRelativeEnergyWindow(std::int64_t) override {}
    void startRecordingLive(std::optional<zaziziroda::AudioDeviceID>, zaziziroda::AudioBufferCallback callback) override {
        // Counted before the failure check, so a failed start still shows in captureStarts.
        ++captureStarts;
        if (failCaptureStart) throw std::runtime_error("no input device");
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    std::pair<zaziziroda::AudioSampleStream, zaziziroda::AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<zaziziroda::AudioDeviceID>) override {
        throw std::logic_error("not used");
    }
    void pauseRecording() override {}
    void stopRecording() override {
        ++captureStops;
        std::lock_guard lock(mutex_);
        // With the callback cleared, deliverBuffer does nothing until startRecordingLive stores a
        // new one.
        callback_ = nullptr;
    }
    // Keeps whatever callback is stored and drops the one passed in.
    void resumeRecordingLive(std::optional<zaziziroda::AudioDeviceID>, zaziziroda::AudioBufferCallback) override {}
    std::optional<zaziziroda::AudioProcessorOutputType> padOrTrim(const std::vector<float>& samples,
                                                                  std::int64_t startAt, std::int64_t length) override {
        if (failWindows) return std::nullopt;
        return zaziziroda::AudioProcessor::padOrTrimWindow(samples, startAt, length);
    }

private:
    // Mutable so that const readers such as audioSamples can lock it.
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<float> energy_;
    zaziziroda::AudioBufferCallback callback_;
};

}  // namespace velmorand_test
