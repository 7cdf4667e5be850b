// Merging results, moving segments on the timeline, segment lines and the
// comparison of word lists.

#include <gtest/gtest.h>

#include "ZazizirOda/engine/TranscriptionUtilities.h"

namespace zaziziroda {
namespace {

// Wraps the constructor so each test can give only the fields it checks; segments and timings
// default to empty.
std::shared_ptr<TranscriptionResult> result(std::string text, std::string language,
                                            std::vector<TranscriptionSegment> segments = {},
                                            TranscriptionTimings timings = {}) {
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), std::move(language), timings);
}

// Builds a segment with the id set as well, so the merge can be seen changing ids.
TranscriptionSegment segment(std::int64_t id, float start, float end, std::string text) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

// Each word spans one second from its start, with probability 0.5 and no tokens.
WordTiming word(std::string text, float start = 0) { return {std::move(text), {}, start, start + 1, 0.5f}; }

// Texts are joined with one space each, and the null entry counts as an empty text: "A." + " " +
// "" + " " + "B." gives "A.  B.". The language comes from the first present result. Segments come
// from the present results and get distinct ids. decodingLoop adds up to 1.5 + 1.5 = 3, while
// encoderSpecializationTime comes out zero.
TEST(TranscriptionUtilitiesTest, MergeJoinsTextsAndTakesTheRestFromPresentResults) {
    TranscriptionTimings timings;
    timings.encoderSpecializationTime = 3;
    timings.decodingLoop = 1.5;
    auto a = result("A.", "de", {segment(0, 0, 1, "A.")}, timings);
    auto b = result("B.", "fr", {segment(0, 1, 2, "B.")}, timings);
    const auto merged = mergeTranscriptionResults({a, nullptr, b});
    EXPECT_EQ(merged->text(), "A.  B.");
    EXPECT_EQ(merged->language(), "de");
    ASSERT_EQ(merged->segments().size(), 2u);
    EXPECT_EQ(merged->segments()[1].text, "B.");
    EXPECT_NE(merged->segments()[0].id, merged->segments()[1].id);
    EXPECT_EQ(merged->timings().decodingLoop, 3.0);
    EXPECT_EQ(merged->timings().encoderSpecializationTime, 0.0);
    EXPECT_FALSE(merged->seekTime().has_value());

    const auto single = mergeTranscriptionResults({result("Hello world.", "en")});
    EXPECT_EQ(single->text(), "Hello world.");

    // When confirmed words are given, the merged text is their concatenation rather than the
    // results' texts.
    const auto confirmed = mergeTranscriptionResults({a}, std::vector<WordTiming>{word(" Hello"), word(" world")});
    EXPECT_EQ(confirmed->text(), " Hello world");
}

// The expected value sets pipelineStart, firstTokenTime and inputAudioSeconds to zero explicitly,
// so the comparison demands zero for those too.
TEST(TranscriptionUtilitiesTest, MergeOfNothingIsEmptyEnglishWithZeroTimings) {
    const auto empty = mergeTranscriptionResults({});
    EXPECT_EQ(empty->text(), "");
    EXPECT_EQ(empty->language(), "en");
    TranscriptionTimings zero;
    zero.pipelineStart = zero.firstTokenTime = zero.inputAudioSeconds = 0;
    EXPECT_EQ(empty->timings(), zero);
    // Two absent results join two empty texts with one space, giving " ".
    const auto absent = mergeTranscriptionResults({nullptr, nullptr});
    EXPECT_EQ(absent->text(), " ");
    EXPECT_EQ(absent->timings(), zero);
}

// The merge takes the smaller of the summed durations and the span from the earliest start to the
// latest end. For (5, 4), the sum is 9 and the span runs from 10 to 12 + 4 = 16, so 6. For (1, 1),
// the sum is 2 and the span is 13 − 10 = 3, so 2. pipelineStart becomes the earliest start.
TEST(TranscriptionUtilitiesTest, MergedFullPipelineIsTheSmallerOfSumAndSpan) {
    const auto merged = [](double fullA, double fullB) {
        TranscriptionTimings a, b;
        a.pipelineStart = 10;
        b.pipelineStart = 12;
        a.fullPipeline = fullA;
        b.fullPipeline = fullB;
        return mergeTranscriptionResults({result("", "en", {}, a), result("", "en", {}, b)})->timings();
    };
    EXPECT_EQ(merged(5, 4).fullPipeline, 6);
    EXPECT_EQ(merged(1, 1).fullPipeline, 2);
    EXPECT_EQ(merged(5, 4).pipelineStart, 10);
}

// With an offset of 30.5 s, seek becomes 30.5 × 16000 = 488000 samples. Segment and word times
// move by the offset: 1.0 s becomes 31.5 s. The id is kept.
TEST(TranscriptionUtilitiesTest, UpdateSegmentTimingsMovesSeekTimesAndWords) {
    TranscriptionSegment s = segment(3, 1.0f, 2.0f, " x");
    s.words = std::vector<WordTiming>{word(" x", 1.0f)};
    const TranscriptionSegment moved = TranscriptionUtilities::updateSegmentTimings(s, 30.5f);
    EXPECT_EQ(moved.seek, 488000);
    EXPECT_EQ(moved.start, 31.5f);
    EXPECT_EQ(moved.end, 32.5f);
    EXPECT_EQ((*moved.words)[0].start, 31.5f);
    EXPECT_EQ((*moved.words)[0].end, 32.5f);
    EXPECT_EQ(moved.id, 3);
}

// With timestamps, the times use two decimals in brackets, and a space separates them from the
// text, whose own leading space makes two. Without timestamps, the text stands as it is.
TEST(TranscriptionUtilitiesTest, FormatSegmentsWithAndWithoutTimestamps) {
    const std::vector<TranscriptionSegment> segments = {segment(0, 0, 2.5f, " Hi")};
    EXPECT_EQ(TranscriptionUtilities::formatSegments(segments, true), std::vector<std::string>{"[0.00 --> 2.50]  Hi"});
    EXPECT_EQ(TranscriptionUtilities::formatSegments(segments, false), std::vector<std::string>{" Hi"});
    EXPECT_TRUE(TranscriptionUtilities::formatSegments({}, true).empty());
}

// Words match after case, hyphens and punctuation are dropped, so " Well-known," equals " well
// known" but " fact" differs from " facts". The prefix takes its words from the second list, as
// the start of 7 shows. The suffix is the second list's words after the common prefix. An empty
// first list gives an empty prefix and the whole second list as the suffix.
TEST(TranscriptionUtilitiesTest, CommonPrefixIgnoresCaseHyphensAndPunctuation) {
    const std::vector<WordTiming> first = {word(" Well-known,"), word(" fact")};
    const std::vector<WordTiming> second = {word(" well known", 7), word(" facts")};
    const auto prefix = findLongestCommonPrefix(first, second);
    ASSERT_EQ(prefix.size(), 1u);
    EXPECT_EQ(prefix[0].word, " well known");
    EXPECT_EQ(prefix[0].start, 7);
    const auto suffix = findLongestDifferentSuffix(first, second);
    ASSERT_EQ(suffix.size(), 1u);
    EXPECT_EQ(suffix[0].word, " facts");
    EXPECT_TRUE(findLongestCommonPrefix({}, second).empty());
    EXPECT_EQ(findLongestDifferentSuffix({}, second).size(), 2u);
}

}  // namespace
}  // namespace zaziziroda
