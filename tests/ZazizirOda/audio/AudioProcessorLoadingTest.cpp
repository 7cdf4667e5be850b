/*
 * Checks how AudioProcessor turns audio files and buffers into 16 kHz mono float samples. Fixture
 * files and WAV files written on the fly are loaded through loadAudioFile, loadAudioAsFloatArray,
 * loadAudioAsync and loadAudioFiles and compared on length, peak and shape. Headers that promise
 * more frames than exist, rates below 1000 Hz and lengths past the four-hour limit are built from
 * a declared frame count and, where needed, a file grown by resize_file. Time bounds, block sizes
 * and long files loaded in pieces must give the same samples as one plain load. The helpers
 * convertToMono, resampleBuffer, resampleAudio, padOrTrimWindow and createWaveformImage are
 * checked directly on small hand-made buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/audio/SampleRateConverter.h"
#include "tests/ZazizirOda/audio/AudioTestFiles.h"
#include "tests/support/ExpectThrown.h"

namespace {

using velmorand_test::audioFixture;
using zaziziroda::AudioInputConfig;
using zaziziroda::AudioProcessor;
using zaziziroda::WhisperError;

// The channel mode of most loads here: all channels summed, with no index list.
const AudioInputConfig::ChannelMode kSum = AudioInputConfig::SumChannels{};

// Copies channel 0 of a loaded buffer into a vector so that two loads can be compared element by
// element; the loads here are all mono.
std::vector<float> samplesOf(const platform::AudioPCMBuffer& buffer) {
    const auto plane = buffer.plane(0);
    return {plane.begin(), plane.end()};
}

TEST(AudioProcessorLoading, ConvertsEveryFixtureTo16kHzMono) {
    struct Case {
        const char* name;
        std::uint32_t frames;
    };
    // 211,438 frames at 44.1 kHz and 230,137 at 48 kHz both come to 76,712 at 16 kHz.
    for (const Case& c : {Case{"speech-16k-mono.wav", 55015}, Case{"speech-16k-mono.flac", 55015},
                          Case{"speech-44k1-stereo.wav", 76712}, Case{"speech-48k-mono-24bit.wav", 76712}}) {
        SCOPED_TRACE(c.name);
        const auto buffer = AudioProcessor::loadAudioFile(audioFixture(c.name), kSum);
        EXPECT_EQ(buffer.format(), platform::AudioFormat(16000, 1));
        EXPECT_EQ(buffer.frameLength(), c.frames);
        // A peak above 0.1 shows the converted samples hold the speech, not near-silence.
        EXPECT_GT(AudioProcessor::calculateEnergy(buffer.plane(0)).max, 0.1f);
    }
}

TEST(AudioProcessorLoading, BlockSizeDoesNotChangeTheResult) {
    // Each block goes through the converter once and the stream continues
    // across blocks: small blocks give what one big block gives. A repeated
    // or lost block join would shift the signal by whole samples. (The stereo
    // file's sum is rescaled block by block, hence the looser bound there.)
    for (const auto& [name, tolerance] : {std::pair{"speech-48k-mono-24bit.wav", 1e-5f}, std::pair{"speech-44k1-stereo.wav", 2e-4f}}) {
        const auto whole = samplesOf(AudioProcessor::loadAudioFile(audioFixture(name), kSum));
        for (std::uint32_t block : {1000u, 44100u, 100000u}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(block));
            // The fifth argument is the block size in frames; the two nullopt arguments leave the
            // start and end times unset, the places where the time-bound tests below pass seconds.
            const auto blocks = samplesOf(AudioProcessor::loadAudioFile(audioFixture(name), kSum, std::nullopt, std::nullopt, block));
            ASSERT_EQ(blocks.size(), whole.size());
            // ASSERT stops at the first sample that is off, so a shifted join reports one index
            // instead of tens of thousands of failures.
            for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(blocks[i], whole[i], tolerance) << i;
        }
    }
}

TEST(AudioProcessorLoading, StereoAnd24BitSourcesGiveTheSameSpeech) {
    // Both fixtures hold the same recording; converted they agree closely.
    const auto stereo = samplesOf(AudioProcessor::loadAudioFile(audioFixture("speech-44k1-stereo.wav"), kSum));
    const auto deep = samplesOf(AudioProcessor::loadAudioFile(audioFixture("speech-48k-mono-24bit.wav"), kSum));
    ASSERT_EQ(stereo.size(), deep.size());
    double difference = 0, energy = 0;
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        // The sums are kept in double so that tens of thousands of small squared terms are not
        // lost to float rounding.
        difference += (stereo[i] - deep[i]) * double(stereo[i] - deep[i]);
        energy += double(deep[i]) * deep[i];
    }
    // A ratio under 0.01 means the difference holds less than one percent of the signal's energy,
    // 20 dB below it.
    EXPECT_LT(difference / energy, 0.01);
}

TEST(AudioProcessorLoading, ChannelModeChoosesWhatAStereoFileBecomes) {
    // Left a tone, right silent; at 16 kHz and at 44.1 kHz both files go
    // through the block conversion, where the channel mode applies.
    for (std::uint32_t rate : {16000u, 44100u}) {
        SCOPED_TRACE(rate);
        std::vector<float> interleaved(static_cast<std::size_t>(rate) * 2, 0.0f);
        // Only the even slots, the left channel, get the tone; rate frames make each file one
        // second long, hence 16,000 samples after conversion.
        for (std::size_t f = 0; f < interleaved.size() / 2; ++f) interleaved[2 * f] = 0.5f * std::sin(0.05f * float(f));
        velmorand_test::TemporaryFile file(".wav");
        velmorand_test::writeWav(file.path(), rate, 2, interleaved);
        struct Case {
            const char* name;
            AudioInputConfig::ChannelMode mode;
            float peak;
        };
        // The left tone peaks at 0.5 and the right is silent, so any mode that leaves the left
        // channel out peaks at 0, while summing the tone with silence keeps 0.5.
        const Case cases[] = {
            {"all channels summed", AudioInputConfig::SumChannels{}, 0.5f},
            {"left alone", AudioInputConfig::SpecificChannel{0}, 0.5f},
            {"right alone", AudioInputConfig::SpecificChannel{1}, 0.0f},
            {"sum of the right", AudioInputConfig::SumChannels{std::vector<std::int64_t>{1}}, 0.0f},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto samples = AudioProcessor::loadAudioAsFloatArray(file.path(), c.mode);
            EXPECT_EQ(samples.size(), 16000u);
            EXPECT_NEAR(AudioProcessor::calculateEnergy(samples).max, c.peak, 0.02f);
        }
    }
}

TEST(AudioProcessorLoading, MissingAndUnreadableFiles) {
    const std::string missing = audioFixture("no-such-file.wav").string();
    testsupport::expectThrown<WhisperError>(
        [&] { AudioProcessor::loadAudioFile(missing, kSum); },
        [&](const WhisperError& error) {
            // The error must equal loadAudioFailed with the missing path in its message, not
            // merely be a WhisperError.
            EXPECT_EQ(error,
                      WhisperError::loadAudioFailed("Resource path does not exist " + missing));
        },
        "no error");
    EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(missing, kSum), WhisperError);
    // The async load carries the same error out through get().
    EXPECT_THROW(AudioProcessor::loadAudioAsync(missing).get(), WhisperError);
    EXPECT_EQ(AudioProcessor::loadAudioAsync(audioFixture("speech-44k1-stereo.wav")).get().frameLength(), 76712u);
    velmorand_test::TemporaryFile text(".wav");
    // A file with a .wav name holding text fails in the decoder with AudioFileError rather than
    // the WhisperError of a missing path.
    std::ofstream(text.path()) << "not audio";
    EXPECT_THROW(AudioProcessor::loadAudioFile(text.path(), kSum), platform::AudioFileError);
    EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(text.path(), kSum), platform::AudioFileError);
}

TEST(AudioProcessorLoading, TruncatedFilesGiveOnlyTheSamplesThatExist) {
    std::vector<float> tone(4000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.05f * float(i));
    for (std::uint32_t rate : {16000u, 44100u}) {
        SCOPED_TRACE(rate);
        velmorand_test::TemporaryFile file(".wav");
        velmorand_test::writeWav(file.path(), rate, 1, tone, 100000);  // the header promises 100,000 frames
        const auto samples = AudioProcessor::loadAudioAsFloatArray(file.path(), kSum);
        // At 44.1 kHz this is 4000 * 16000 / 44100, about 1451.2 samples; a tolerance of one
        // covers rounding either way.
        const double expected = 4000.0 * 16000 / rate;
        EXPECT_NEAR(double(samples.size()), expected, 1.0);
    }
}

TEST(AudioProcessorLoading, HeadersThatPromiseTooMuchEndWithTheData) {
    // A sample rate of 0 is refused, not divided by.
    velmorand_test::TemporaryFile zeroRate(".wav");
    velmorand_test::writeWav(zeroRate.path(), 0, 1, std::vector<float>(100, 0.1f));
    EXPECT_THROW(AudioProcessor::loadAudioAsFloatArray(zeroRate.path(), kSum), platform::AudioFileError);
    // 8 kHz and 100 million frames promised (about 3.5 hours), 100 frames present
    // (libsndfile corrects some containers itself; the loader must not rely on it).
    velmorand_test::TemporaryFile promising(".wav");
    velmorand_test::writeWav(promising.path(), 8000, 1, std::vector<float>(100, 0.1f), 100000000);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(promising.path(), kSum);
    // The 100 frames present at 8 kHz become about 200 at 16 kHz; the 100 million promised frames
    // add nothing.
    EXPECT_NEAR(double(samples.size()), 100.0 * 2, 2.0);
}

TEST(AudioProcessorLoading, RatesNoRecordingUsesAndUntranscribableLengthsAreRefused) {
    // 50,000 frames of 16-bit audio (100 KB): at 1 Hz they would become 800
    // million samples (3.2 GB) in memory.
    struct Case {
        std::uint32_t rate;
        std::int64_t declaredFrames;
        const char* message;
    };
    // 40,000,000 frames at 1000 Hz last 40,000 s, 11 h 6 min 40 s, reported as 11 h 7 min;
    // 1,500,000,000 frames last 1,500,000 s, exactly 416 h 40 min.
    const Case cases[] = {
        {1, -1, "Audio sample rate of 1 Hz is below the lowest supported rate of 1000 Hz"},
        {999, -1, "Audio sample rate of 999 Hz is below the lowest supported rate of 1000 Hz"},
        // 40 million frames at 1 kHz (80 MB here, 40 MB in 8 bits) would be
        // 640 million samples, 2.6 GB, at 16 kHz; 1.5 billion frames would be
        // 24 billion. The files are made that long, sparse, since the reader
        // trusts no header beyond the file's end.
        {1000, 40000000, "Audio file is too long to transcribe: 11 h 7 min, at most 4 h at a time"},
        {1000, 1500000000, "Audio file is too long to transcribe: 416 h 40 min, at most 4 h at a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        velmorand_test::TemporaryFile file(".wav");
        velmorand_test::writeWav(file.path(), c.rate, 1, std::vector<float>(50000, 0.1f), c.declaredFrames);
        // Grows the file to its 44-byte header plus 2 bytes per declared frame, 80,000,044 bytes
        // for 40 million frames, so every frame the header declares lies inside the file.
        if (c.declaredFrames > 0) std::filesystem::resize_file(file.path(), 44 + 2 * std::uintmax_t(c.declaredFrames));
        // Both entry points must refuse the file with the same message.
        for (int api = 0; api < 2; ++api) {
            try {
                if (api == 0) AudioProcessor::loadAudioAsFloatArray(file.path(), kSum);
                if (api == 1) AudioProcessor::loadAudioFile(file.path(), kSum);
                ADD_FAILURE() << "no error";
            } catch (const WhisperError& error) {
                // The texts are compared through what(), so the wording loadAudioFailed builds
                // around the message must match as well.
                EXPECT_EQ(std::string(error.what()), WhisperError::loadAudioFailed(c.message).what());
            }
        }
    }
    // A stretch of a long file is its own load.
    velmorand_test::TemporaryFile eleven(".wav");
    velmorand_test::writeWav(eleven.path(), 1000, 1, std::vector<float>(50000, 0.1f), 40000000);
    std::filesystem::resize_file(eleven.path(), 44 + 2 * std::uintmax_t(40000000));
    // Thirty seconds at 16 kHz are 480,000 frames: the length limit judges the stretch asked for,
    // not the whole eleven-hour file.
    EXPECT_EQ(AudioProcessor::loadAudioFile(eleven.path(), kSum, 0.0, 30.0).frameLength(), 480000u);
    // Sixty seconds starting one hour in give 60 * 16,000 = 960,000 samples.
    EXPECT_NEAR(double(AudioProcessor::loadAudioAsFloatArray(eleven.path(), kSum, 3600.0, 3660.0).size()),
                60 * 16000.0, 2.0);
    // The floor itself is accepted.
    velmorand_test::TemporaryFile lowest(".wav");
    velmorand_test::writeWav(lowest.path(), 1000, 1, std::vector<float>(1000, 0.1f));
    // 1000 frames at 1000 Hz are one second, 16,000 samples at 16 kHz.
    EXPECT_NEAR(double(AudioProcessor::loadAudioAsFloatArray(lowest.path(), kSum).size()), 16000.0, 2.0);
}

TEST(AudioProcessorLoading, TimesSelectTheStretch) {
    const auto path = audioFixture("speech-16k-mono.wav").string();
    const auto all = AudioProcessor::loadAudioAsFloatArray(path, kSum);
    ASSERT_EQ(all.size(), 55015u);
    const auto middle = AudioProcessor::loadAudioAsFloatArray(path, kSum, 1.0, 2.0);
    ASSERT_EQ(middle.size(), 16000u);
    // The 1 to 2 s stretch equals samples 16,000 to 31,999 of the full load, element for element.
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), all.begin() + 16000));
    // An end past the file stops at its last sample: 55,015 less the 48,000 samples before 3 s.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path, kSum, 3.0, 100.0).size(), 55015u - 48000u);
    // Equal start and end select nothing, and a start at 5 s lies past the file's roughly 3.44 s,
    // so both give an empty result without throwing.
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path, kSum, 2.0, 2.0).empty());
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path, kSum, 5.0, std::nullopt).empty());
    // Only an end before the start is an error.
    EXPECT_THROW(AudioProcessor::loadAudioFile(path, kSum, 2.0, 1.0), WhisperError);
}

TEST(AudioProcessorLoading, LongFilesLoadInPiecesThatMeetWithoutGapOrOverlap) {
    // 610 s at 8 kHz: a 600-second piece and a 10-second piece, each its own conversion.
    constexpr std::uint32_t rate = 8000;
    std::vector<float> tone(static_cast<std::size_t>(rate) * 610);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 50.0 * double(i) / rate));
    velmorand_test::TemporaryFile file(".wav");
    velmorand_test::writeWav(file.path(), rate, 1, tone);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(file.path(), kSum);
    ASSERT_EQ(samples.size(), 610u * 16000u);
    // A 50 Hz tone at 16 kHz moves at most 2 pi 50 / 16000 * 0.5 per sample; a
    // gap, a repeat or a click at the join would jump further.
    const float bound = 0.5f * 2 * std::numbers::pi_v<float> * 50 / 16000 * 1.5f;
    // Checks 200 samples on each side of sample 9,600,000, where the 600-second piece ends and the
    // 10-second piece begins.
    for (std::size_t i = 600u * 16000u - 200; i < 600u * 16000u + 200; ++i) {
        ASSERT_LT(std::abs(samples[i] - samples[i - 1]), bound) << i;
    }
}

TEST(AudioProcessorLoading, SeveralFilesKeepTheirOrder) {
    const std::vector<std::string> paths{audioFixture("speech-16k-mono.wav").string(), audioFixture("missing.wav").string(),
                                         audioFixture("silence-16k-3s.wav").string()};
    // A path that fails holds its error in its own slot instead of throwing, so the files after it
    // still load and keep their positions.
    const auto results = AudioProcessor::loadAudioFiles(paths, kSum);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].value().size(), 55015u);
    ASSERT_FALSE(results[1].hasValue());
    try {
        // The stored exception is rethrown to read its message, which holds the path text alone.
        std::rethrow_exception(results[1].error());
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.message(), "Resource path does not exist " + paths[1]);
    }
    // Three seconds of silence at 16 kHz are 48,000 samples.
    EXPECT_EQ(results[2].value().size(), 48000u);
}

TEST(AudioProcessorLoading, WindowsArePaddedOrTrimmed) {
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i + 1);
    // The 100 samples are copied to the front of a 480,000-sample window and the rest is zero.
    const auto padded = AudioProcessor::padOrTrimWindow(samples, 0, 480000);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->data<float>()[99], 100.0f);
    EXPECT_EQ(padded->data<float>()[100], 0.0f);
    EXPECT_EQ(padded->data<float>()[479999], 0.0f);
    // Offset 10 and length 20 take samples 10 to 29, whose values are 11 to 30.
    const auto trimmed = AudioProcessor::padOrTrimWindow(samples, 10, 20);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->count(), 20);
    EXPECT_EQ(trimmed->data<float>()[0], 11.0f);
    EXPECT_EQ(trimmed->data<float>()[19], 30.0f);
    // An offset at or past the end, a negative offset, no samples or a zero length give no window.
    EXPECT_FALSE(AudioProcessor::padOrTrimWindow(samples, 100, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimWindow(samples, -1, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimWindow({}, 0, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimWindow(samples, 0, 0));
}

TEST(AudioProcessorLoading, WaveformImageUsesTheSampleBytesAsPixels) {
    // 1.0f is 00 00 80 3F in little-endian order: one pixel per sample.
    const std::vector<float> samples(6, 1.0f);
    // 3 x 2 pixels of 4 bytes need 24 bytes, the six floats exactly, and each row is 3 * 4 = 12
    // bytes.
    const auto image = AudioProcessor::createWaveformImage(samples, 3.9, 2.2);  // sides truncate to 3 x 2
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->bytesPerRow, 12u);
    ASSERT_EQ(image->pixels.size(), 24u);
    // Bytes 2 and 3 of the first pixel are the high bytes of the first 1.0f.
    EXPECT_EQ(image->pixels[2], 0x80);
    EXPECT_EQ(image->pixels[3], 0x3F);
    // Extra samples are ignored; too few bytes, or a side that truncates to
    // nothing or is not a number, give no image rather than a read past the samples.
    EXPECT_TRUE(AudioProcessor::createWaveformImage(samples, 2, 2));
    // 7 x 1 pixels need 28 bytes, four more than the six samples hold.
    EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, 7, 1));
    EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, 0.5, 2));
    EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, std::nan(""), 2));
    // Sides of 1e300 exceed any pixel count that could be allocated and are refused.
    EXPECT_FALSE(AudioProcessor::createWaveformImage(samples, 1e300, 1e300));
    EXPECT_FALSE(AudioProcessor::createWaveformImage({}, 1, 1));
}

// Builds a two-channel 16 kHz buffer from equal-length vectors, copying each into its channel and
// setting the frame length to match.
platform::AudioPCMBuffer stereo(const std::vector<float>& left, const std::vector<float>& right) {
    platform::AudioPCMBuffer buffer(platform::AudioFormat(16000, 2), static_cast<std::uint32_t>(left.size()));
    std::copy(left.begin(), left.end(), buffer.floatChannelData(0));
    std::copy(right.begin(), right.end(), buffer.floatChannelData(1));
    buffer.setFrameLength(static_cast<std::uint32_t>(left.size()));
    return buffer;
}

TEST(AudioProcessorConversion, ChannelReduction) {
    const std::vector<float> left{0.1f, -0.2f, 0.3f}, right{0.4f, 0.5f, -0.6f}, negated{-0.1f, 0.2f, -0.3f};
    using Mode = AudioInputConfig::ChannelMode;
    struct Case {
        const char* name;
        platform::AudioPCMBuffer input;
        Mode mode;
        std::vector<float> expected;
    };
    // The sum 0.5, 0.3, -0.3 peaks at 0.5 while the right channel's -0.6 is the loudest input, so
    // every summed sample is scaled by 0.6 / 0.5 = 1.2.
    const Case cases[] = {
        {"opposite channels cancel", stereo(left, negated), AudioInputConfig::SumChannels{}, {0, 0, 0}},
        {"repeated index gives that channel", stereo(left, right), AudioInputConfig::SumChannels{std::vector<std::int64_t>{1, 1}}, right},
        {"invalid list falls back to channel 0", stereo(left, right), AudioInputConfig::SumChannels{std::vector<std::int64_t>{5}}, left},
        {"specific channel", stereo(left, right), AudioInputConfig::SpecificChannel{1}, right},
        {"invalid specific channel gives channel 0", stereo(left, right), AudioInputConfig::SpecificChannel{7}, left},
        // Sum 0.5, 0.3, -0.3 scaled to the loudest channel's peak 0.6.
        {"sum rescaled to the loudest peak", stereo(left, right), AudioInputConfig::SumChannels{}, {0.6f, 0.36f, -0.36f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mono = AudioProcessor::convertToMono(c.input, c.mode);
        ASSERT_TRUE(mono);
        ASSERT_EQ(mono->format().channelCount(), 1u);
        const auto plane = mono->plane(0);
        ASSERT_EQ(plane.size(), c.expected.size());
        for (std::size_t i = 0; i < plane.size(); ++i) EXPECT_NEAR(plane[i], c.expected[i], 1e-6f) << i;
    }
}

TEST(AudioProcessorConversion, MonoBufferComesBackUnchanged) {
    platform::AudioPCMBuffer mono(platform::AudioFormat(44100, 1), 4);
    mono.setFrameLength(4);
    mono.floatChannelData(0)[2] = 0.25f;
    // Channel 3 does not exist, yet a mono input comes back with its format and samples as they
    // were.
    const auto result = AudioProcessor::convertToMono(mono, AudioInputConfig::SpecificChannel{3});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->format(), mono.format());
    EXPECT_EQ(result->plane(0)[2], 0.25f);
}

TEST(AudioProcessorConversion, BuffersOfAStreamConvertLikeTheWhole) {
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.4f * std::sin(0.03f * float(i));
    platform::SampleRateConverter converter(44100, 16000);
    std::vector<float> streamed;
    // Ten blocks of 4410 frames cover the one second, and a single converter carries its state
    // from block to block.
    for (std::size_t start = 0; start < tone.size(); start += 4410) {
        platform::AudioPCMBuffer block(platform::AudioFormat(44100, 1), 4410);
        std::copy(tone.begin() + long(start), tone.begin() + long(start + 4410), block.floatChannelData(0));
        block.setFrameLength(4410);
        const auto converted = AudioProcessor::resampleBuffer(block, converter);
        streamed.insert(streamed.end(), converted.plane(0).begin(), converted.plane(0).end());
    }
    // flush appends what the converter still holds after the last block, without which the
    // streamed output would fall short of the whole.
    converter.flush(streamed);
    platform::AudioPCMBuffer whole(platform::AudioFormat(44100, 1), 44100);
    std::copy(tone.begin(), tone.end(), whole.floatChannelData(0));
    whole.setFrameLength(44100);
    const auto once = AudioProcessor::resampleAudio(whole, 16000, 1);
    ASSERT_TRUE(once);
    // 44,100 frames at 44.1 kHz are one second, 16,000 frames at 16 kHz, on both paths.
    ASSERT_EQ(streamed.size(), 16000u);
    ASSERT_EQ(once->frameLength(), 16000u);
    for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], once->plane(0)[i], 1e-6f) << i;
}

}  // namespace
