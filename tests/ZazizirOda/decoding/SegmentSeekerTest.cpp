/*
 * Checks how SegmentSeeker turns one window's decoded tokens into transcription segments and the
 * next seek position, and how it folds punctuation marks into neighbouring words. Each seeker test
 * builds a DecodingResult with resultWith and runs it through the fixture's find at 16000 samples
 * per second with the word tokenizer. It then compares the returned seek and segments with
 * expected cuts given in seconds and token counts. Table rows run under SCOPED_TRACE so a failure
 * names its case, and the merge test feeds WordTiming lists through the static mergePunctuations
 * with the default punctuation sets.
 */
#include "ZazizirOda/decoding/SegmentSeeker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ZazizirOda/core/Constants.h"
#include "tests/ZazizirOda/decoding/support/WordTokenizer.h"

using namespace zaziziroda;
using namespace velmorand_test;

namespace {

// Gives token i the log-probability -0.1 * i in a one-entry map keyed by the token itself, so a
// check can tell which input token each segment entry came from. The fixed statistics let a later
// test see them copied onto every segment. The loop must read tokens before they are moved out
// below.
DecodingResult resultWith(std::vector<std::int64_t> tokens) {
    DecodingResult result;
    for (std::size_t i = 0; i < tokens.size(); ++i) result.tokenLogProbs.push_back({{tokens[i], -0.1f * float(i)}});
    result.tokens = std::move(tokens);
    result.temperature = 0.2f;
    result.avgLogProb = -0.3f;
    result.compressionRatio = 1.5f;
    return result;
}

// An expected segment: start and end in seconds, and how many of the result's tokens it takes, in
// order.
struct Cut {
    float start;
    float end;
    std::size_t tokenCount;
};

// One table row: the decoded tokens, the window's start (currentSeek) and length (segmentSize) in
// samples, and the seek the seeker should return for the next window.
struct SeekCase {
    const char* name;
    std::vector<std::int64_t> tokens;
    std::int64_t currentSeek;
    std::int64_t segmentSize;
    std::int64_t expectedSeek;
    std::vector<Cut> expected;
};

class SegmentSeekerTest : public ::testing::Test {
protected:
    // Passes 16000 as the sample rate, so samples divide by 16000 to give seconds;
    // allSegmentsCount is where segment ids start counting.
    SeekPointAndSegments find(const DecodingResult& result, const DecodingOptions& options, std::int64_t currentSeek,
                              std::int64_t segmentSize, std::int64_t allSegmentsCount = 0) {
        return seeker.findSeekPointAndSegments(result, options, allSegmentsCount, currentSeek, segmentSize, 16000,
                                               kTimeBegin, kEndOfText, *tokenizer);
    }

    SegmentSeeker seeker;
    std::shared_ptr<WhisperTokenizer> tokenizer = makeWordTokenizer();
};

TEST_F(SegmentSeekerTest, CutsWindowsAtTimestampPairsAndSeeksByTheirEnding) {
    using namespace words;
    const auto t = timeToken;
    // Worked numbers at 16000 samples per second: a closing t(4) seeks to 4 * 16000 = 64000. One
    // text token after the last pair seeks back to that pair's 2 s, 32000, so it is decoded again,
    // while two such tokens seek a whole window, 480000. A 200000-sample window spans 12.5 s. A
    // window starting at 48000 adds 3 s to every time and 2.5 * 16000 = 40000 to the seek. An
    // empty decoding at 16000 over 32000 spans 1.0 to 3.0 s.
    const std::vector<SeekCase> cases = {
        {"two pairs closed by a single timestamp",
         {kStartOfTranscript, kEnglish, kTranscribe, t(0), hello, t(2), t(2), world, t(4), kEndOfText},
         0, 480000, 64000, {{0.0f, 2.0f, 6}, {2.0f, 4.0f, 3}}},
        {"one trailing text token is dropped and decoded again",
         {t(0), hello, t(2), t(2), world, kEndOfText}, 0, 480000, 32000, {{0.0f, 2.0f, 3}}},
        {"two trailing text tokens form a zero-length segment",
         {t(0), hello, t(2), t(2), world, hello, kEndOfText}, 0, 480000, 480000,
         {{0.0f, 2.0f, 3}, {2.0f, 2.0f, 4}}},
        {"a pair directly before end of text", {t(0), hello, t(2), t(2), kEndOfText}, 0, 480000, 32000,
         {{0.0f, 2.0f, 3}}},
        {"no timestamp at all covers the window", {kStartOfTranscript, kNoTimestamps, hello, world, kEndOfText},
         0, 200000, 200000, {{0.0f, 12.5f, 5}}},
        {"a lone 0.00 timestamp covers the window", {t(0), hello, kEndOfText}, 0, 160000, 160000,
         {{0.0f, 10.0f, 3}}},
        {"a lone later timestamp ends the segment", {t(0), hello, t(3.5), kEndOfText}, 0, 480000, 480000,
         {{0.0f, 3.5f, 4}}},
        {"times and seek count from the window start",
         {t(0), hello, t(1), t(1), world, t(2.5), kEndOfText}, 48000, 480000, 48000 + 40000,
         {{3.0f, 4.0f, 3}, {4.0f, 5.5f, 3}}},
        {"an empty decoding gives one empty segment", {}, 16000, 32000, 48000, {{1.0f, 3.0f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [seek, segments] = find(resultWith(c.tokens), DecodingOptions{}, c.currentSeek, c.segmentSize);
        EXPECT_EQ(seek, c.expectedSeek);
        ASSERT_TRUE(segments.has_value());
        ASSERT_EQ(segments->size(), c.expected.size());
        // offset walks through the input tokens, so each segment must begin exactly where the
        // previous one stopped, the first at token 0.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& segment = (*segments)[i];
            EXPECT_FLOAT_EQ(segment.start, c.expected[i].start) << "segment " << i;
            EXPECT_FLOAT_EQ(segment.end, c.expected[i].end) << "segment " << i;
            ASSERT_EQ(segment.tokens.size(), c.expected[i].tokenCount) << "segment " << i;
            // Tokens and their log-probabilities are consecutive slices of the result's.
            for (std::size_t k = 0; k < segment.tokens.size(); ++k) {
                EXPECT_EQ(segment.tokens[k], c.tokens[offset + k]);
                EXPECT_EQ(segment.tokenLogProbs[k].begin()->first, c.tokens[offset + k]);
            }
            offset += segment.tokens.size();
            // Every segment records the window's own start, not the seek returned for the next
            // window.
            EXPECT_EQ(segment.seek, c.currentSeek);
            EXPECT_EQ(segment.id, std::int64_t(i));
            EXPECT_FALSE(segment.words.has_value());
        }
    }
}

TEST_F(SegmentSeekerTest, SegmentsCarryTheDecodingStatisticsTextAndContinuingIds) {
    using namespace words;
    DecodingOptions options;
    options.skipSpecialTokens = true;
    const auto result = resultWith({kStartOfTranscript, timeToken(0), hello, world, timeToken(1), timeToken(1), fox,
                                    timeToken(2), kEndOfText});
    // An allSegmentsCount of 7 continues ids from earlier windows, giving the two segments ids 7
    // and 8.
    const auto [seek, segments] = find(result, options, 0, 480000, 7);
    ASSERT_EQ(segments->size(), 2u);
    // With skipSpecialTokens, the start of transcript and the timestamps are left out of the text,
    // leaving only the words.
    EXPECT_EQ((*segments)[0].text, " Hello world");
    EXPECT_EQ((*segments)[1].text, " fox");
    EXPECT_EQ((*segments)[0].id, 7);
    EXPECT_EQ((*segments)[1].id, 8);
    for (const auto& segment : *segments) {
        EXPECT_EQ(segment.temperature, 0.2f);
        EXPECT_EQ(segment.avgLogprob, -0.3f);
        EXPECT_EQ(segment.compressionRatio, 1.5f);
    }
    options.skipSpecialTokens = false;
    const auto withSpecials = find(result, options, 0, 480000);
    EXPECT_THAT((*withSpecials.segments)[0].text, ::testing::StartsWith("<|startoftranscript|>"));
}

// The seek is computed in 32-bit floats and truncated: some positions land
// one sample short of position * 320.
TEST_F(SegmentSeekerTest, SeekIsTruncatedFromThirtyTwoBitArithmetic) {
    int shortPositions = 0;
    for (std::int64_t position = 0; position <= 1500; ++position) {
        const auto tokens = std::vector<std::int64_t>{kTimeBegin, words::hello, kTimeBegin + position,
                                                      kTimeBegin + position, words::hello, kEndOfText};
        // The window starts at sample 1000 with a closing pair at kTimeBegin + position;
        // subtracting 1000 leaves the offset derived from that timestamp.
        const auto seek = find(resultWith(tokens), DecodingOptions{}, 1000, 480000).seek - 1000;
        EXPECT_TRUE(seek == position * 320 || seek == position * 320 - 1) << position;
        if (seek != position * 320) ++shortPositions;
        // Worked case: 5 * 320 = 1600, yet the seek lands at 1599.
        if (position == 5) {
            EXPECT_EQ(seek, 1599);
        }
    }
    // 424 of the 1501 positions from 0 to 1500 come out one sample short.
    EXPECT_EQ(shortPositions, 424);
}

TEST_F(SegmentSeekerTest, SkipsWindowsWithoutSpeechUnlessTheTextIsConfident) {
    struct Case {
        float noSpeechProb;
        std::optional<float> noSpeechThreshold;
        std::optional<float> logProbThreshold;
        float avgLogProb;
        bool skipped;
    };
    // A probability of 0.7 above a 0.6 threshold skips the window unless a log-probability
    // threshold is set and the average beats it: -0.5 against -1.0 is kept, while -1.5 is skipped.
    // A probability equal to the threshold is kept. No threshold never skips, and a negative
    // threshold skips even a probability of 0.
    const Case cases[] = {
        {0.7f, 0.6f, std::nullopt, -0.5f, true},  {0.7f, 0.6f, -1.0f, -0.5f, false},
        {0.7f, 0.6f, -1.0f, -1.5f, true},         {0.6f, 0.6f, std::nullopt, -0.5f, false},
        {0.7f, std::nullopt, std::nullopt, -5.0f, false}, {0.0f, -0.1f, std::nullopt, -0.5f, true},
    };
    for (const auto& c : cases) {
        DecodingOptions options;
        options.noSpeechThreshold = c.noSpeechThreshold;
        options.logProbThreshold = c.logProbThreshold;
        auto result = resultWith({timeToken(0), words::hello, timeToken(1), kEndOfText});
        result.noSpeechProb = c.noSpeechProb;
        result.avgLogProb = c.avgLogProb;
        const auto found = find(result, options, 32000, 100000);
        // A skipped window yields no segment list at all, not an empty one.
        EXPECT_EQ(!found.segments.has_value(), c.skipped) << c.noSpeechProb << " " << c.avgLogProb;
        if (c.skipped) {
            // A skipped window moves the seek on by a full window: 32000 + 100000 = 132000.
            EXPECT_EQ(found.seek, 132000);
        }
    }
}

struct MergeCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> expected;
    // The index lets the check see which piece's start, end and probability survive the merge.
    std::vector<std::size_t> timesOf;  // input word whose times each merged word keeps
};

TEST(MergePunctuationsTest, AttachesMarksToNeighbouringWords) {
    // An opening mark joins the word after it and takes that word's times, and a closing mark
    // joins the word before it and keeps its times. An opening mark with nothing after it vanishes
    // from the output.
    const std::vector<MergeCase> cases = {
        {"closing mark", {" Hello", ","}, {" Hello,"}, {0}},
        {"opening mark", {" (", " Hello"}, {" ( Hello"}, {1}},
        {"closing mark after a trailing blank stays apart and is dropped", {" Hello ", ","}, {" Hello "}, {0}},
        {"run of closing marks keeps the word", {" Hello", ",", "."}, {" Hello,."}, {0}},
        {"run of opening marks", {" (", " \"", " Hello"}, {" ( \" Hello"}, {2}},
        {"marks on both sides", {" Hello", " (", " world", ")", "!"}, {" Hello", " ( world)!"}, {0, 2}},
        {"a lone opening mark leaves nothing", {"("}, {}, {}},
        {"nothing", {}, {}, {}},
        {"plain words", {" the", " fox"}, {" the", " fox"}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WordTiming> input;
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            // Input word i gets token i, start i, end i + 0.5 and probability 0.1 * (i + 1), so
            // every merged word's timing points back to exactly one input word.
            input.push_back({c.words[i], {std::int64_t(i)}, float(i), float(i) + 0.5f, 0.1f * float(i + 1)});
        }
        const auto merged = SegmentSeeker::mergePunctuations(input, Constants::defaultPrependPunctuations,
                                                             Constants::defaultAppendPunctuations);
        ASSERT_EQ(merged.size(), c.expected.size());
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].word, c.expected[i]);
            EXPECT_EQ(merged[i].start, input[c.timesOf[i]].start);
            EXPECT_EQ(merged[i].end, input[c.timesOf[i]].end);
            EXPECT_EQ(merged[i].probability, input[c.timesOf[i]].probability);
        }
        // A merged word carries the tokens of every piece it took in.
        if (c.name == std::string("run of closing marks keeps the word")) {
            EXPECT_EQ(merged[0].tokens, (std::vector<std::int64_t>{0, 1, 2}));
        }
        if (c.name == std::string("run of opening marks")) {
            EXPECT_EQ(merged[0].tokens, (std::vector<std::int64_t>{0, 1, 2}));
        }
    }
}

}  // namespace
