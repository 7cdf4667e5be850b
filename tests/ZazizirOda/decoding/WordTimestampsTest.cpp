/*
 * Exercises SegmentSeeker's word-timing steps with gtest. It covers the dynamic time warping over
 * float16 alignment weights and its tie-breaking, 64-bit cost accumulation, word-duration
 * constraints, cutting of long words at sentence marks, and addWordTimestamps end to end on a
 * two-segment window. matrixOf and peakedWeights build float16 weight matrices, and peakedWeights
 * gives each token row a single peak so word starts can be predicted from frame indices. The
 * fixture's window() and its peaks list must stay in step: peaks holds one frame for each of the
 * 13 tokens of both segments, in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "platform/base/Float16.h"
#include "tests/ZazizirOda/decoding/support/WordTokenizer.h"

using namespace zaziziroda;
using namespace velmorand_test;
using platform::Float16;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Builds a float16 matrix whose width comes from the first row, so every row must have the same
// length; an empty table throws std::out_of_range from at(0).
MLMultiArray matrixOf(const std::vector<std::vector<float>>& rows) {
    MLMultiArray matrix({std::int64_t(rows.size()), std::int64_t(rows.at(0).size())}, MLMultiArrayDataType::float16);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t f = 0; f < rows[r].size(); ++f) {
            matrix.at<Float16>({std::int64_t(r), std::int64_t(f)}) = Float16(rows[r][f]);
        }
    }
    return matrix;
}

// Each case pairs a weight table with the expected path as two index sequences that advance
// together one step at a time.
TEST(DynamicTimeWarpingTest, FollowsTheHeaviestWeightsAndBreaksTiesToTheLeft) {
    struct Case {
        std::vector<std::vector<float>> rows;
        AlignmentPath expected;
    };
    const Case cases[] = {
        {{{0.9f, 0.1f, 0.0f}, {0.0f, 0.8f, 0.9f}}, {{0, 0, 1, 1}, {0, 1, 1, 2}}},
        {{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 1, 1}, {0, 0, 1, 2}}},
    };
    SegmentSeeker seeker;
    for (const auto& c : cases) EXPECT_EQ(seeker.dynamicTimeWarping(matrixOf(c.rows)), c.expected);

    // With these inputs, a strictly smallest first candidate gives trace 0 and a strictly smallest
    // second gives trace 1. Every tie at the minimum, whether first with second, second with
    // third, or all three, gives trace 2, the leftward choice in the test name.
    EXPECT_EQ(SegmentSeeker::minCostAndTrace(1, 1, 1, 0.5).trace, 2);
    EXPECT_EQ(SegmentSeeker::minCostAndTrace(1, 0.5, 0.5, 0).trace, 2);
    EXPECT_EQ(SegmentSeeker::minCostAndTrace(0.5, 0.5, 1, 0).trace, 2);
    EXPECT_EQ(SegmentSeeker::minCostAndTrace(1, 0.5, 1, 0).trace, 1);
    EXPECT_EQ(SegmentSeeker::minCostAndTrace(0.25, 0.5, 1, 0).trace, 0);
}

// Costs stay exact in 64 bits where 32-bit sums would round two unequal
// paths into a tie (and the tie would go left).
TEST(DynamicTimeWarpingTest, AccumulatesCostsInSixtyFourBits) {
    // At 2^24 the spacing of 32-bit floats is 2: big + 1 would round to big
    // and the three candidates would tie (going left).
    const double big = 16777216.0;  // 2^24: the float spacing there is 2
    // In double, big + 1 stays distinct from big, so the first candidate is strictly smallest;
    // with a zero added weight the returned cost equals that candidate exactly.
    const auto viaDiagonal = SegmentSeeker::minCostAndTrace(big, big + 1, big + 1, 0.0);
    EXPECT_EQ(viaDiagonal.trace, 0);
    EXPECT_EQ(viaDiagonal.cost, big);
}

TEST(WordDurationTest, MedianOfPositiveDurationsCappedAndTwiceForTheMaximum) {
    // Builds words that all start at 1.0 s and last the given durations, so start and end differ
    // by exactly d.
    const auto words = [](std::vector<float> durations) {
        std::vector<WordTiming> list;
        for (float d : durations) list.push_back({"w", {1}, 1.0f, 1.0f + d, 1.0f});
        return list;
    };
    // Only positive durations count: 0.0 is dropped, the median of {0.2, 0.4, 1.0} is 0.4, and the
    // maximum is twice that, 0.8.
    const auto a = SegmentSeeker::calculateWordDurationConstraints(words({0.2f, 0.4f, 0.0f, 1.0f}));
    EXPECT_NEAR(a.median, 0.4f, 1e-6);
    EXPECT_NEAR(a.max, 0.8f, 1e-6);
    // Both durations exceed the cap, so the median is held at 0.7 and the maximum doubles it to
    // 1.4; an empty list yields a median of 0.
    const auto b = SegmentSeeker::calculateWordDurationConstraints(words({1.0f, 2.0f}));
    EXPECT_FLOAT_EQ(b.median, 0.7f);
    EXPECT_FLOAT_EQ(b.max, 1.4f);
    EXPECT_EQ(SegmentSeeker::calculateWordDurationConstraints({}).median, 0.0f);
}

TEST(WordDurationTest, LongWordsAreCutAtSentenceEndsButNeverTheFirst) {
    const std::vector<WordTiming> words = {
        {".", {1}, 0.0f, 3.0f, 1.0f},        // first: never shortened
        {" Hello", {2}, 3.0f, 3.4f, 1.0f},
        {".", {3}, 3.4f, 6.4f, 1.0f},        // a long mark ends max after its start
        {" world", {4}, 6.4f, 9.4f, 1.0f},   // a long word after a mark starts max before its end
        {" fox", {5}, 9.4f, 12.4f, 1.0f},    // a long word after a word stays
    };
    // With a 0.8 maximum, the mark at 3.4 s ends at 3.4 + 0.8 = 4.2 and the word after it starts
    // at 9.4 - 0.8 = 8.6.
    const auto cut = SegmentSeeker::truncateLongWordsAtSentenceBoundaries(words, 0.8f);
    EXPECT_EQ(cut[0].end, 3.0f);
    EXPECT_FLOAT_EQ(cut[2].end, 4.2f);
    EXPECT_FLOAT_EQ(cut[3].start, 8.6f);
    EXPECT_EQ(cut[4].start, 9.4f);
}

// Alignment weights whose row for token k peaks at frame `peaks[k]`, after
// `leadingRows` rows of previous-text prompt.
MLMultiArray peakedWeights(const std::vector<std::int64_t>& peaks, std::int64_t leadingRows, std::int64_t rows = 20) {
    // Has 1500 frames per row; with 0.02 s per frame that spans 30 s.
    MLMultiArray weights({rows, 1500}, MLMultiArrayDataType::float16);
    // Tokens that would fall past the last row are skipped, which lets a test build matrices with
    // too few rows.
    for (std::size_t k = 0; k < peaks.size() && leadingRows + std::int64_t(k) < rows; ++k) {
        for (std::int64_t f = 0; f < 1500; ++f) {
            const double distance = std::abs(double(f - peaks[k]));
            // A weight of 1 / (1 + distance) is 1 at the peak and 0.5 one frame away, so each row
            // has a single maximum.
            weights.at<Float16>({leadingRows + std::int64_t(k), f}) = Float16(float(1.0 / (1.0 + distance)));
        }
    }
    return weights;
}

class AddWordTimestampsTest : public ::testing::Test {
protected:
    std::vector<TranscriptionSegment> window() {
        using namespace words;
        // <sot> <en> <transcribe> <0.00> " Hello" "," " world" <2.00> | <2.00> " the" " fox" <3.00> <eot>
        TranscriptionSegment first;
        first.start = 3.0f;
        first.end = 5.0f;
        // The first segment runs from 3.0 to 5.0 s and the second from 5.0 to 6.0 s; timeToken(2)
        // ends one segment and opens the next.
        first.tokens = {kStartOfTranscript, kEnglish, kTranscribe, timeToken(0), hello, comma, world, timeToken(2)};
        TranscriptionSegment second;
        second.start = 5.0f;
        second.end = 6.0f;
        second.tokens = {timeToken(2), the, fox, timeToken(3), kEndOfText};
        for (auto* segment : {&first, &second}) {
            // Every token gets log-probability -0.5, so each word's probability should come out
            // near exp(-0.5).
            for (auto token : segment->tokens) segment->tokenLogProbs.push_back({{token, -0.5f}});
        }
        return {first, second};
    }

    // Frames of each token of the window above (0.02 s per frame).
    const std::vector<std::int64_t> peaks = {0, 0, 0, 0, 10, 30, 40, 90, 100, 110, 125, 150, 150};

    std::optional<std::vector<TranscriptionSegment>> align(const MLMultiArray& weights, const DecodingOptions& options) {
        // The 3.0 passed here is the window start that the tests measure word times from.
        return seeker.addWordTimestamps(window(), weights, *tokenizer, 48000, 480000,
                                        Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
                                        3.0f, options, TranscriptionTimings{});
    }

    SegmentSeeker seeker;
    std::shared_ptr<WhisperTokenizer> tokenizer = makeWordTokenizer();
};

TEST_F(AddWordTimestampsTest, WordsFollowTheAlignmentFromTheWindowStart) {
    const auto segments = align(peakedWeights(peaks, 0), DecodingOptions{});
    ASSERT_TRUE(segments.has_value());
    ASSERT_EQ(segments->size(), 2u);
    const auto& firstWords = *(*segments)[0].words;
    const auto& secondWords = *(*segments)[1].words;
    ASSERT_EQ(firstWords.size(), 2u);
    // The comma is joined onto the word before it as appended punctuation, leaving two words in
    // the first segment.
    EXPECT_EQ(firstWords[0].word, " Hello,");
    EXPECT_EQ(firstWords[1].word, " world");
    ASSERT_EQ(secondWords.size(), 2u);
    EXPECT_EQ(secondWords[0].word, " the");
    EXPECT_EQ(secondWords[1].word, " fox");
    // Every word lies after the window start (3.0 s) near its peak frames, in
    // order, on hundredths.
    float previousEnd = 3.0f;
    for (const auto* list : {&firstWords, &secondWords}) {
        for (const auto& word : *list) {
            EXPECT_GE(word.start, previousEnd - 1e-4f) << word.word;
            EXPECT_LE(word.start, word.end) << word.word;
            EXPECT_FLOAT_EQ(word.start * 100.0f, std::round(word.start * 100.0f)) << word.word;
            EXPECT_NEAR(word.probability, std::exp(-0.5f), 0.01f);
            previousEnd = word.end;
        }
    }
    // A word starts where the path leaves the previous token's peak for its own.
    EXPECT_GT(firstWords[1].start, 3.0f + 0.02f * 30);
    EXPECT_LT(firstWords[1].start, 3.0f + 0.02f * 40);
    // " the" peaks at frame 110 and " fox" at frame 125, bounding " fox" between 5.2 and 5.5 s.
    EXPECT_GT(secondWords[1].start, 3.0f + 0.02f * 110);
    EXPECT_LT(secondWords[1].start, 3.0f + 0.02f * 125);
    // Segment bounds follow their words.
    EXPECT_EQ((*segments)[0].start, firstWords.front().start);
    EXPECT_EQ((*segments)[1].end, secondWords.back().end);
}

TEST_F(AddWordTimestampsTest, RowsCountFromTheStartOfTranscriptAfterAPreviousTextPrompt) {
    DecodingOptions options;
    // Start-of-previous and three previous-text tokens lead the prompt; a
    // special id in the previous text is left out by the decoder.
    options.promptTokens = std::vector<std::int64_t>{words::hello, kNoTimestamps, words::world, words::fox};
    // The special id is dropped from the four prompt tokens, and the start-of-previous token joins
    // the remaining three, so the text rows sit four down; results must match an unprompted run
    // exactly.
    const auto shifted = align(peakedWeights(peaks, 4), options);
    const auto plain = align(peakedWeights(peaks, 0), DecodingOptions{});
    ASSERT_TRUE(shifted && plain);
    EXPECT_EQ(*shifted, *plain);
}

TEST_F(AddWordTimestampsTest, RefusesWeightsThatDoNotCoverTheTokens) {
    const auto expectSegmentingFailure = [&](const MLMultiArray& weights) {
        try {
            align(weights, DecodingOptions{});
            ADD_FAILURE() << "accepted weights of shape " << weights.shape().size();
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::segmentingFailed);
        }
    };
    // Thirteen tokens need at least 13 rows, so a 12-row matrix must be refused with
    // segmentingFailed.
    expectSegmentingFailure(peakedWeights(peaks, 0, 12));  // 13 tokens, 12 rows
    DecodingOptions withPrompt;
    withPrompt.promptTokens = std::vector<std::int64_t>(200, words::hello);  // 112 leading rows
    try {
        // The 112 leading rows plus 13 tokens need 125 rows, more than the 120 given.
        align(peakedWeights(peaks, 0, 120), withPrompt);
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::segmentingFailed);
    }
    // The shape fits here, but float32 weights are still refused.
    expectSegmentingFailure(MLMultiArray({20, 1500}, MLMultiArrayDataType::float32));
}

TEST_F(AddWordTimestampsTest, SegmentsWithoutTextKeepTheirTimesAndNoWords) {
    TranscriptionSegment silent;
    silent.start = 1.0f;
    silent.end = 2.0f;
    silent.tokens = {kStartOfTranscript, timeToken(0), timeToken(1), kEndOfText};
    for (auto token : silent.tokens) silent.tokenLogProbs.push_back({{token, 0.0f}});
    // The segment holds only special and time tokens, so no word can be formed; the window start
    // is 0.0.
    const auto segments = seeker.addWordTimestamps({silent}, peakedWeights({0, 0, 50, 60}, 0), *tokenizer, 0, 480000,
                                                   Constants::defaultPrependPunctuations,
                                                   Constants::defaultAppendPunctuations, 0.0f, DecodingOptions{},
                                                   TranscriptionTimings{});
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ((*segments)[0].start, 1.0f);
    EXPECT_EQ((*segments)[0].end, 2.0f);
    // The times stay at 1.0 and 2.0 s and the words list is present but empty.
    EXPECT_TRUE((*segments)[0].words->empty());
}

TEST(UpdateSegmentsWithWordTimingsTest, ALongFirstWordAfterSilenceStartsOneMaximumBeforeItsEnd) {
    const auto tokenizer = makeWordTokenizer();
    TranscriptionSegment segment;
    segment.start = 3.0f;
    segment.end = 7.0f;
    segment.tokens = {words::hello};
    const std::vector<WordTiming> words = {{" Hello", {words::hello}, 5.0f, 7.0f, 0.9f}};
    const auto updated =
        SegmentSeeker::updateSegmentsWithWordTimings({segment}, words, 0, 2.0f, 0.5f, 1.0f, *tokenizer);
    const auto& word = updated[0].words->at(0);
    EXPECT_FLOAT_EQ(word.end, 7.0f);
    EXPECT_FLOAT_EQ(word.start, 6.0f);
    EXPECT_FLOAT_EQ(updated[0].start, 6.0f);  // the segment follows its first word
    EXPECT_FLOAT_EQ(updated[0].end, 7.0f);
}

}  // namespace
