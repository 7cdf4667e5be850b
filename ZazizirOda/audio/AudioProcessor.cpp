// Loading sound files and cutting model windows.

#include "ZazizirOda/audio/AudioProcessor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/NumberDescription.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {

namespace {

constexpr double kTargetRate = double(platform::kSpeechSampleRate);
constexpr double kPieceSeconds = 600;
constexpr std::int64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
// The most audio one load may produce. A load is held whole in memory, at
// 16 kHz in 32-bit floats, 230 MB an hour: four hours are 922 MB (and up to
// twice that while the array grows). Dictation needs seconds, and meetings
// and lectures fit; a longer recording is loaded a stretch at a time. The
// bound is on time, so a file at a low rate cannot turn a few megabytes into
// gigabytes (40 MB of 8-bit audio at 1000 Hz is over eleven hours).
constexpr double kMaxLoadSeconds = 4 * 3600;
// No recording is made at fewer samples per second than this (telephone
// audio, the poorest in use, has 8000); a header that claims fewer would
// make each stored frame hundreds of converted samples.
constexpr double kMinSampleRate = 1000;

bool debugEnabled() { return Logging::admits(Logging::shared().logLevel(), Logging::LogType::debug); }

std::string describeFormat(double rate, std::uint32_t channels, std::int64_t frames) {
    return "Sample Rate: " + describeNumber(rate) + " Hz, Channel Count: " + std::to_string(channels) +
           ", Frame Length: " + std::to_string(frames) + ", Duration: " +
           describeNumber(static_cast<double>(frames) / rate) + "s";
}

void requireExistingFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
}

// "11 h 7 min", minutes rounded up so a duration just over a bound never
// reads as the bound.
std::string describeHoursAndMinutes(double seconds) {
    const auto minutes = static_cast<std::int64_t>(std::ceil(seconds / 60));
    std::string text = std::to_string(minutes / 60) + " h";
    if (minutes % 60 != 0) text += " " + std::to_string(minutes % 60) + " min";
    return text;
}

// Refuses a file the engine could not take: a rate below the floor, or more
// frames than its buffers count (32 bits).
void requireTranscribable(const platform::AudioFile& file) {
    const double rate = file.sampleRate();
    const auto whole = [](double value) { return std::to_string(std::llround(value)); };
    if (rate < kMinSampleRate) {
        throw WhisperError::loadAudioFailed("Audio sample rate of " + whole(rate) +
                                            " Hz is below the lowest supported rate of " + whole(kMinSampleRate) +
                                            " Hz");
    }
    if (file.length() > kMaxFrames) {
        throw WhisperError::loadAudioFailed("Audio file is too long: " + std::to_string(file.length()) + " frames");
    }
}

// Refuses to load more than kMaxLoadSeconds of `rate` Hz audio at once.
void requireLoadable(std::int64_t frames, double rate) {
    const double seconds = static_cast<double>(frames) / rate;
    if (seconds > kMaxLoadSeconds) {
        throw WhisperError::loadAudioFailed("Audio file is too long to transcribe: " + describeHoursAndMinutes(seconds) +
                                            ", at most " + describeHoursAndMinutes(kMaxLoadSeconds) +
                                            " at a time");
    }
}

// The frame of a time in seconds, truncated toward zero; times before the
// start count as the start.
std::int64_t frameAt(double seconds, double rate) {
    const double frame = seconds * rate;
    if (!(frame > 0)) return 0;
    if (frame >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(frame);
}

// Appends `frameCount` frames of a 16 kHz mono file to `output`, in steps
// rather than trusting the header's length with one big allocation: a
// damaged or hostile header may promise billions of frames that are not there.
void readDirectly(platform::AudioFile& file, std::int64_t frameCount, std::vector<float>& output) {
    constexpr std::int64_t step = 1 << 20;
    std::int64_t done = 0;
    try {
        while (done < frameCount) {
            const std::int64_t want = std::min(step, frameCount - done);
            const std::size_t at = output.size();
            output.resize(at + static_cast<std::size_t>(want));
            float* planes[] = {output.data() + at};
            const std::int64_t got = file.read(planes, want);
            // A truncated file yields fewer frames than its header promises:
            // only those count.
            output.resize(at + static_cast<std::size_t>(got));
            done += got;
            if (got < want) break;
        }
    } catch (const platform::AudioFileError& error) {
        throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
    }
}

platform::AudioPCMBuffer monoBuffer(const std::vector<float>& samples) {
    platform::AudioPCMBuffer buffer(platform::AudioFormat(kTargetRate, 1), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

}  // namespace

platform::AudioPCMBuffer AudioProcessor::loadAudioFile(const std::string& path, const ChannelMode& channelMode,
                                                       std::optional<double> startTime, std::optional<double> endTime,
                                                       std::optional<std::uint32_t> maxReadFrameSize) {
    requireExistingFile(path);
    auto file = platform::AudioFile::open(path);
    return loadAudio(file, channelMode, startTime, endTime, maxReadFrameSize);
}

platform::AudioPCMBuffer AudioProcessor::loadAudio(platform::AudioFile& file, const ChannelMode& channelMode,
                                                   std::optional<double> startTime, std::optional<double> endTime,
                                                   std::optional<std::uint32_t> maxReadFrameSize) {
    std::vector<float> samples;
    loadInto(file, channelMode, startTime, endTime, maxReadFrameSize, samples);
    return monoBuffer(samples);
}

void AudioProcessor::loadInto(platform::AudioFile& file, const ChannelMode& channelMode, std::optional<double> startTime,
                              std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize,
                              std::vector<float>& output) {
    const double rate = file.sampleRate();
    const std::uint32_t channels = file.channelCount();
    const std::int64_t length = file.length();
    requireTranscribable(file);

    const std::int64_t startFrame = frameAt(startTime.value_or(0), rate);
    const std::int64_t endFrame = endTime ? std::min(length, frameAt(*endTime, rate)) : length;
    const std::int64_t frameCount = endFrame - startFrame;
    if (frameCount < 0) throw WhisperError::loadAudioFailed("Start time lies after the end time or the end of the audio");
    requireLoadable(frameCount, rate);
    if (maxReadFrameSize && *maxReadFrameSize == 0) throw WhisperError::loadAudioFailed("Read block size must be at least one frame");
    file.setFramePosition(startFrame);

    const std::size_t before = output.size();
    if (rate == kTargetRate && channels == 1) {
        readDirectly(file, frameCount, output);
    } else if (!resampleInto(file, kTargetRate, 1, channelMode, static_cast<std::uint32_t>(frameCount),
                             maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize), output)) {
        output.resize(before);
        throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }

    if (debugEnabled()) {
        Logging::debug("Audio source details - " + describeFormat(rate, channels, length));
        Logging::debug("Audio buffer details - " + describeFormat(kTargetRate, 1, static_cast<std::int64_t>(output.size() - before)));
    }
    Logging::logCurrentMemoryUsage("After loadAudio function");
}

std::future<platform::AudioPCMBuffer> AudioProcessor::loadAudioAsync(const std::string& path) {
    return std::async(std::launch::async, [path] { return loadAudioFile(path, AudioInputConfig::SumChannels{}); });
}

std::optional<platform::BitmapImage> AudioProcessor::createWaveformImage(const std::vector<float>& audio, double width,
                                                                        double height) {
    // Sides are truncated toward zero; anything that does not truncate to a
    // positive int (NaN, infinities, huge values) names no image.
    const auto side = [](double value) -> std::optional<int> {
        if (!(value >= 1.0) || value >= 2147483648.0) return std::nullopt;
        return static_cast<int>(value);
    };
    const auto w = side(width);
    const auto h = side(height);
    if (!w || !h) return std::nullopt;
    const auto bytes = std::as_bytes(std::span(audio));
    return platform::BitmapImage::wrapping(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), *w, *h);
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                         std::optional<double> startTime, std::optional<double> endTime) {
    requireExistingFile(path);
    auto file = platform::AudioFile::open(path);
    requireTranscribable(file);

    // The rate is positive (the file layer refuses a header rate of 0), so
    // the duration is finite and the loop below ends.
    const double duration = static_cast<double>(file.length()) / file.sampleRate();
    double start = std::max(startTime.value_or(0), 0.0);
    const double end = std::min(duration, endTime.value_or(duration));
    // The pieces together are one load.
    if (start < end) requireLoadable(frameAt(end, file.sampleRate()) - frameAt(start, file.sampleRate()), file.sampleRate());
    std::vector<float> samples;
    // Each piece is one conversion of its own; consecutive pieces meet at
    // frame floor(boundary x rate) without gap or overlap.
    while (start < end) {
        const double pieceEnd = std::min(end, start + kPieceSeconds);
        loadInto(file, channelMode, start, pieceEnd, std::nullopt, samples);
        // A file that ends before its header says (truncated, or a header
        // promising far too much) has nothing more to give: stop rather than
        // walk the promised hours piece by empty piece.
        if (file.framePosition() < std::min(file.length(), frameAt(pieceEnd, file.sampleRate()))) break;
        start = pieceEnd;
    }
    return samples;
}

std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudioFiles(const std::vector<std::string>& paths,
                                                                        const ChannelMode& channelMode) {
    std::vector<std::optional<Outcome<std::vector<float>>>> slots(paths.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            try {
                slots[i].emplace(loadAudioAsFloatArray(paths[i], channelMode, 0.0, std::nullopt));
            } catch (...) {
                slots[i].emplace(std::current_exception());
            }
        }
    };
    const std::size_t workers = std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    threads.clear();  // joins
    std::vector<Outcome<std::vector<float>>> results;
    results.reserve(paths.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

std::vector<float> AudioProcessor::convertBufferToArray(platform::AudioPCMBuffer& buffer, std::int64_t chunkSize) {
    std::vector<float> result;
    if (buffer.planeCount() == 0) return result;
    const std::size_t step = static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1));
    const std::size_t frames = buffer.frameLength();
    const std::size_t stride = buffer.format().samplesPerFrame();
    float* channel = buffer.floatChannelData(0);
    result.reserve(frames);
    for (std::size_t start = 0; start < frames; start += step) {
        const std::size_t end = std::min(frames, start + step);
        if (stride == 1) {
            result.insert(result.end(), channel + start, channel + end);
            std::fill(channel + start, channel + end, 0.0f);
        } else {
            for (std::size_t f = start; f < end; ++f) {
                result.push_back(channel[f * stride]);
                channel[f * stride] = 0;
            }
        }
    }
    return result;
}

std::optional<platform::MLMultiArray> AudioProcessor::padOrTrimWindow(const std::vector<float>& samples,
                                                                      std::int64_t startAt, std::int64_t length) {
    const auto count = static_cast<std::int64_t>(samples.size());
    if (startAt < 0 || startAt >= count || length < 1) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    const std::int64_t copyCount = std::min(length, count - startAt);
    platform::MLMultiArray window({length}, platform::MLMultiArrayDataType::float32);
    // The array starts zero-filled: only the samples need copying.
    std::memcpy(window.data<float>(), samples.data() + startAt, static_cast<std::size_t>(copyCount) * sizeof(float));
    return window;
}

platform::AudioPCMBuffer AudioProcessor::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                                   std::optional<double> startTime, std::optional<double> endTime,
                                                   std::optional<std::uint32_t> maxReadFrameSize) const {
    return loadAudioFile(path, channelMode, startTime, endTime, maxReadFrameSize);
}

std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudio(const std::vector<std::string>& paths,
                                                                   const ChannelMode& channelMode) const {
    return loadAudioFiles(paths, channelMode);
}

std::optional<platform::MLMultiArray> AudioProcessor::padOrTrimAudio(const std::vector<float>& samples, std::int64_t startAt,
                                                                     std::int64_t length, bool) const {
    return padOrTrimWindow(samples, startAt, length);
}

std::optional<AudioProcessorOutputType> AudioProcessor::padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                                  std::int64_t length) {
    return padOrTrimWindow(samples, startAt, length);
}

}  // namespace zaziziroda
