/*
 * Checks how VADAudioChunker splits long audio into window-sized chunks and how it shifts results
 * back to absolute times. Audio shorter than a window stays whole. Otherwise the chunker cuts at
 * the window edge, or at the middle of the longest silence in the window's second half, never past
 * the window. Clip timestamps first limit the range. updateSeekOffsetsForResults moves each result
 * by its chunk's offset and checks the chunk count before changing anything.
 */
#include "ZazizirOda/audio/VADAudioChunker.h"

#include <gtest/gtest.h>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/audio/EnergyVAD.h"
#include "ZazizirOda/core/WhisperError.h"
#include "tests/ZazizirOda/audio/AudioTestFiles.h"

namespace {

using zaziziroda::AudioChunk;
using zaziziroda::DecodingOptions;
using zaziziroda::TranscriptionResult;
using zaziziroda::TranscriptionSegment;
using zaziziroda::VADAudioChunker;

// A constant 0.5 signal in which every frame counts as voice, so cuts fall at the window edge.
std::vector<float> loud(std::size_t count) { return std::vector<float>(count, 0.5f); }

// Chunk start positions in samples.
std::vector<std::int64_t> offsets(const std::vector<AudioChunk>& chunks) {
    std::vector<std::int64_t> result;
    for (const auto& c : chunks) result.push_back(c.seekOffsetIndex);
    return result;
}

// Chunk lengths in samples.
std::vector<std::size_t> lengths(const std::vector<AudioChunk>& chunks) {
    std::vector<std::size_t> result;
    for (const auto& c : chunks) result.push_back(c.audioSamples.size());
    return result;
}

// 400000 samples fit in one 480000-sample window and come back whole. The 5 to 6 s clip does not
// shorten them.
TEST(VADAudioChunker, ShortAudioIsOneChunk) {
    VADAudioChunker chunker;
    DecodingOptions options;
    options.clipTimestamps = {5.0f, 6.0f};
    const auto chunks = chunker.chunkAll(loud(400000), 480000, options);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].audioSamples.size(), 400000u);
}

// With no silence anywhere, cuts land every 480000 samples and the last chunk keeps the remainder:
// 1200000 − 960000 = 240000.
TEST(VADAudioChunker, CutsAtTheWindowWithoutSilence) {
    VADAudioChunker chunker;
    auto chunks = chunker.chunkAll(loud(1200000), 480000, std::nullopt);
    EXPECT_EQ(offsets(chunks), (std::vector<std::int64_t>{0, 480000, 960000}));
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{480000, 480000, 240000}));
    // The last 10,000 samples fall within the padding: no chunk starts there.
    chunks = chunker.chunkAll(loud(490000), 480000, std::nullopt);
    EXPECT_EQ(offsets(chunks), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{480000}));
}

// The silence spans frames 50 to 59, samples 320000 to 335999 of 1600-sample frames. The cut falls
// at its middle frame: 240000 + 55 × 1600 = 328000.
TEST(VADAudioChunker, CutsInTheMiddleOfTheLongestSilence) {
    auto audio = loud(1000000);
    // Frames 50 ... 59 of the window's second half (which starts at 240,000) are silent.
    std::fill(audio.begin() + 240000 + 50 * 1600, audio.begin() + 240000 + 60 * 1600, 0.0f);
    const auto chunks = VADAudioChunker().chunkAll(audio, 480000, std::nullopt);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
    EXPECT_EQ(chunks[0].audioSamples.size(), 328000u);
    EXPECT_EQ(chunks[1].seekOffsetIndex, 328000);
}

// The fixture is repeated eight times to make audio longer than several windows.
TEST(VADAudioChunker, CutsRealSpeechBetweenSentences) {
    // The pauses fixture, eight times over: about two minutes with 2-second pauses.
    const auto once = zaziziroda::AudioProcessor::loadAudioAsFloatArray(
        velmorand_test::audioFixture("speech-with-pauses-16k.wav").string(), zaziziroda::AudioInputConfig::SumChannels{});
    std::vector<float> audio;
    for (int i = 0; i < 8; ++i) audio.insert(audio.end(), once.begin(), once.end());
    const auto chunks = VADAudioChunker().chunkAll(audio, 480000, std::nullopt);
    ASSERT_GE(chunks.size(), 4u);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const auto cut = static_cast<std::size_t>(chunks[i].seekOffsetIndex);
        // Chunks are contiguous: each starts where the previous one ends.
        EXPECT_EQ(cut, chunks[i - 1].seekOffsetIndex + chunks[i - 1].audioSamples.size());
        // A cut lies in a pause: the 0.1 s around it is quiet.
        const auto around = std::span(audio).subspan(cut - 800, 1600);
        EXPECT_LT(zaziziroda::AudioProcessor::calculateAverageEnergy(around), 0.02f) << cut;
    }
}

// At 16000 samples per second, a 10 to 100 s clip starts at 160000. It is clamped to the
// 600000-sample end, leaving one 440000-sample chunk, shorter than a window. A window of 0 samples
// is refused.
TEST(VADAudioChunker, Clips) {
    VADAudioChunker chunker;
    DecodingOptions options;
    options.clipTimestamps = {0.0f, 1.0f};  // a clip of 16,000 samples: no chunk
    EXPECT_TRUE(chunker.chunkAll(loud(600000), 480000, options).empty());
    options.clipTimestamps = {50.0f, 60.0f};  // beyond the audio: clamped to its end, nothing left
    EXPECT_TRUE(chunker.chunkAll(loud(600000), 480000, options).empty());
    options.clipTimestamps = {10.0f, 100.0f};  // ends beyond the audio: the chunks end with it
    const auto chunks = chunker.chunkAll(loud(600000), 480000, options);
    EXPECT_EQ(offsets(chunks), (std::vector<std::int64_t>{160000}));
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{440000}));
    EXPECT_THROW(chunker.chunkAll(loud(100), 0, std::nullopt), zaziziroda::WhisperError);
}

// A detector that reports a long silence whatever it is given, reaching far
// beyond the samples.
class OverreachingDetector : public zaziziroda::EnergyVAD {
public:
    // 1000 silent frames of 1600 samples put the midpoint of the silence far past any window.
    std::vector<bool> voiceActivity(std::span<const float>) const override { return std::vector<bool>(1000, false); }
};

TEST(VADAudioChunker, CutsStayWithinTheWindow) {
    // The chunker clamps the far-off cut to the window edge, giving the same cuts as audio with no
    // silence.
    const VADAudioChunker chunker(16000, std::make_shared<OverreachingDetector>());
    const auto chunks = chunker.chunkAll(loud(1000000), 480000, std::nullopt);
    EXPECT_EQ(offsets(chunks), (std::vector<std::int64_t>{0, 480000, 960000}));
    EXPECT_EQ(lengths(chunks), (std::vector<std::size_t>{480000, 480000, 40000}));
}

// One segment at seek 0 carrying one word with the same times, so a shift shows up in the segment
// and word times alike.
std::shared_ptr<TranscriptionResult> resultWithSegment(float start, float end) {
    TranscriptionSegment segment;
    segment.seek = 0;
    segment.start = start;
    segment.end = end;
    segment.words = std::vector<zaziziroda::WordTiming>{{"hi", {1}, start, end, 0.9f}};
    return std::make_shared<TranscriptionResult>("hi", std::vector<TranscriptionSegment>{segment}, "en",
                                                 zaziziroda::TranscriptionTimings{});
}

TEST(VADAudioChunker, ResultsMoveByTheirChunksOffset) {
    using Results = std::vector<std::shared_ptr<TranscriptionResult>>;
    // Offsets of 0, 480000 and 960000 samples, which are 0, 30 and 60 s at 16000 Hz.
    const std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}, {960000, {}}};
    const auto first = resultWithSegment(1.0f, 2.0f), second = resultWithSegment(3.0f, 4.0f), third = resultWithSegment(1.5f, 2.5f);
    std::vector<zaziziroda::Outcome<Results>> outcomes{Results{first, second},
                                                       std::make_exception_ptr(std::runtime_error("boom")), Results{third}};
    // The failed middle outcome does not stop the third outcome from being shifted by its own
    // chunk's 960000 samples.
    const auto updated = VADAudioChunker().updateSeekOffsetsForResults(outcomes, chunks);
    ASSERT_EQ(updated.size(), 3u);
    EXPECT_EQ(updated[2], third);
    // The seek time becomes 60 s. The segment start goes from 1.5 to 61.5 and the word end from
    // 2.5 to 62.5, while seek holds the sample offset 960000.
    EXPECT_EQ(third->seekTime(), 60.0f);
    EXPECT_FLOAT_EQ(third->segments()[0].start, 61.5f);
    EXPECT_EQ(third->segments()[0].seek, 960000);
    EXPECT_FLOAT_EQ((*third->segments()[0].words)[0].end, 62.5f);
    EXPECT_EQ(first->seekTime(), 0.0f);
}

TEST(VADAudioChunker, OffsetPassesThroughAFloat) {
    const auto result = resultWithSegment(0, 1);
    std::vector<zaziziroda::Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>> outcomes{
        std::vector<std::shared_ptr<TranscriptionResult>>{result}};
    // The 251-sample offset becomes seek 250, showing that it is converted through a float and
    // truncated on the way back.
    VADAudioChunker().updateSeekOffsetsForResults(outcomes, {{251, {}}});
    EXPECT_EQ(result->segments()[0].seek, 250);
}

TEST(VADAudioChunker, FewerChunksThanResultsIsAnError) {
    const auto result = resultWithSegment(0, 1);
    std::vector<zaziziroda::Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>> outcomes{
        std::vector<std::shared_ptr<TranscriptionResult>>{result}, std::vector<std::shared_ptr<TranscriptionResult>>{}};
    // Two outcomes but only one chunk is an error. It is raised before any result is changed, so
    // the first result keeps no seek time.
    EXPECT_THROW(VADAudioChunker().updateSeekOffsetsForResults(outcomes, {{16000, {}}}), zaziziroda::WhisperError);
    EXPECT_EQ(result->seekTime(), std::nullopt) << "nothing is changed before the error";
}

}  // namespace
