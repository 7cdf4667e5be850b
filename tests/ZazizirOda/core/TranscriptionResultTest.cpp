/*
 * Tests JSON encoding and decoding, equality, hashing, reporting and thread use of transcription
 * results, segments, word timings and timing records. makeSegment builds a fully filled segment
 * with three tokens and their log probabilities, which most tests then adjust one field at a time.
 * Round trips go through toJSON or toJSONString and back through fromJSON, and the report tests
 * read the text from timingReport and the lines captured by LogCapture.
 */
#include "ZazizirOda/core/TranscriptionResult.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"
#include "ZazizirOda/core/TranscriptionResultStruct.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

using test::LogCapture;

TranscriptionSegment makeSegment(std::int64_t id, float start, float end, std::string text) {
    TranscriptionSegment segment;
    segment.id = id;
    segment.seek = 0;
    segment.start = start;
    segment.end = end;
    segment.text = std::move(text);
    segment.tokens = {50364, 1, 2};
    segment.tokenLogProbs = {{{50364, -0.25f}}, {{1, -0.5f}}, {{2, -1.0f}}};
    segment.temperature = 0.2f;
    segment.avgLogprob = -0.5f;
    segment.compressionRatio = 1.5f;
    segment.noSpeechProb = 0.1f;
    return segment;
}

TEST(TranscriptionResultTest, SeekTimeIsNullOnTheResultAndLeftOutOnTheStruct) {
    TranscriptionResult result("hi", {}, "en", {});
    // An absent seek time is written as null by the result but left out entirely by the plain
    // struct.
    EXPECT_NE(result.toJSONString().find(R"("seekTime":null)"), std::string::npos);
    TranscriptionResultStruct plain{"hi", {}, "en", {}, std::nullopt};
    EXPECT_EQ(plain.toJSON().dump().find("seekTime"), std::string::npos);

    plain.seekTime = 2.5f;
    EXPECT_NE(plain.toJSON().dump().find(R"("seekTime":2.5)"), std::string::npos);
}

TEST(TranscriptionResultTest, DecodingNeedsTheSeekTimeKeyButAcceptsNull) {
    OrderedJSON document = TranscriptionResult("hi", {}, "en", {}).toJSON();
    EXPECT_FALSE(TranscriptionResult::fromJSON(document).seekTime());
    // The result's decoder accepts a null seekTime but throws keyNotFound once the key is gone,
    // while the struct's decoder treats a missing key as no seek time.
    document.erase("seekTime");
    testsupport::expectThrown<JSONDecodingError>([&] {
        TranscriptionResult::fromJSON(document);
    }, [&](const JSONDecodingError& error) {
        EXPECT_EQ(error.kind(), JSONDecodingError::Kind::keyNotFound);
    });
    EXPECT_FALSE(TranscriptionResultStruct::fromJSON(document).seekTime);
}

TEST(TranscriptionResultTest, RoundTripsSegmentsAndWords) {
    TranscriptionSegment withWords = makeSegment(1, 1.5f, 3.25f, " hello");
    withWords.words = std::vector<WordTiming>{{" hello", {1, 2}, 1.5f, 3.0f, 0.9f}};
    TranscriptionResult result(" hello", {makeSegment(0, 0, 1.5f, " a"), withWords}, "en",
                               TranscriptionTimings{.fullPipeline = 2.0}, 12.5f);
    TranscriptionResult decoded = TranscriptionResult::fromJSONString(result.toJSONString());
    EXPECT_EQ(decoded.segments(), result.segments());
    EXPECT_EQ(decoded.timings(), result.timings());
    EXPECT_EQ(decoded.seekTime(), 12.5f);
    // Re-encoding the decoded result must reproduce the same text, so key order and number forms
    // survive a round trip.
    EXPECT_EQ(decoded.toJSONString(), result.toJSONString());
}

TEST(TranscriptionResultTest, SegmentJSONForm) {
    TranscriptionSegment segment = makeSegment(0, 0, 1, "x");
    segment.tokenLogProbs = {{{50364, -0.25f}}};
    OrderedJSON json = segment.toJSON();
    EXPECT_FALSE(json.contains("words"));
    // Each log probability becomes a one-entry object keyed by the token id written as a string.
    EXPECT_EQ(json["tokenLogProbs"].dump(), R"([{"50364":-0.25}])");
    EXPECT_EQ(json["temperature"].dump(), "0.2");  // the float's own shortest form
    EXPECT_EQ(TranscriptionSegment::fromJSON(json), segment);

    // A null words value decodes to no words, the same as a missing key.
    json["words"] = nullptr;
    EXPECT_FALSE(TranscriptionSegment::fromJSON(json).words);

    // Every key except words is required; dropping any one makes decoding throw.
    for (const char* key : {"id", "seek", "start", "end", "text", "tokens", "tokenLogProbs", "temperature",
                            "avgLogprob", "compressionRatio", "noSpeechProb"}) {
        OrderedJSON missing = segment.toJSON();
        missing.erase(key);
        EXPECT_THROW(TranscriptionSegment::fromJSON(missing), JSONDecodingError) << key;
    }
    OrderedJSON badKey = segment.toJSON();
    // A log-probability key that is not a whole integer is rejected, as is a fractional id.
    badKey["tokenLogProbs"] = OrderedJSON::parse(R"([{"5x":-1.0}])");
    EXPECT_THROW(TranscriptionSegment::fromJSON(badKey), JSONDecodingError);
    OrderedJSON fraction = segment.toJSON();
    fraction["id"] = 2.5;
    EXPECT_THROW(TranscriptionSegment::fromJSON(fraction), JSONDecodingError);
}

TEST(TranscriptionResultTest, NonFiniteFloatsAreRefusedNotWrittenAsNull) {
    TranscriptionSegment segment = makeSegment(0, 0, 1, "x");
    // A non-finite value anywhere, whether a log probability, a seek time or a timing, makes
    // encoding throw instead of producing null.
    segment.tokenLogProbs = {{{7, -std::numeric_limits<float>::infinity()}}};
    TranscriptionResult result("x", {segment}, "en", {});
    EXPECT_THROW(result.toJSON(), JSONEncodingError);

    TranscriptionResult nanSeek("x", {}, "en", {}, std::numeric_limits<float>::quiet_NaN());
    EXPECT_THROW(nanSeek.toJSON(), JSONEncodingError);

    TranscriptionTimings timings;
    timings.decodingLoop = std::numeric_limits<double>::infinity();
    EXPECT_THROW(timings.toJSON(), JSONEncodingError);
}

TEST(TranscriptionResultTest, EqualityAndHashingAreNumeric) {
    WordTiming a{"w", {1}, 0.0f, 1.0f, 0.5f};
    WordTiming b = a;
    // Negative zero equals positive zero and hashes the same, so equality compares values
    // numerically rather than by bits.
    b.start = -0.0f;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<WordTiming>{}(a), std::hash<WordTiming>{}(b));
    b.probability = 0.6f;
    EXPECT_NE(a, b);

    TranscriptionSegment s1 = makeSegment(0, 0.0f, 1, "x");
    TranscriptionSegment s2 = makeSegment(0, -0.0f, 1, "x");
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(std::hash<TranscriptionSegment>{}(s1), std::hash<TranscriptionSegment>{}(s2));
    // An empty words list differs from having no words at all.
    s2.words = std::vector<WordTiming>{};
    EXPECT_NE(s1, s2);
    // Duration is end minus start: 3.25 - 1.5 = 1.75.
    EXPECT_FLOAT_EQ(makeSegment(0, 1.5f, 3.25f, "").duration(), 1.75f);
}

TEST(TranscriptionResultTest, AllWordsJoinsTheSegmentsThatHaveWords) {
    TranscriptionSegment first = makeSegment(0, 0, 1, "a");
    first.words = std::vector<WordTiming>{{"a", {1}, 0, 1, 1}};
    TranscriptionSegment third = makeSegment(2, 2, 3, "c");
    third.words = std::vector<WordTiming>{{"c", {3}, 2, 2.5f, 1}, {"d", {4}, 2.5f, 3, 1}};
    TranscriptionResult result("", {first, makeSegment(1, 1, 2, "b"), third}, "en", {});
    // Words come out in segment order, skipping segments without words: a, then c and d, so index
    // 2 is d.
    std::vector<WordTiming> words = result.allWords();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "a");
    EXPECT_EQ(words[2].word, "d");
    EXPECT_TRUE(TranscriptionResult("", {makeSegment(0, 0, 1, "a")}, "en", {}).allWords().empty());
}

TEST(TranscriptionResultTest, LogSegmentsNumbersByPosition) {
    LogCapture log(Logging::LogLevel::debug);
    TranscriptionResult result("", {makeSegment(7, 1.5f, 3.25f, " one"), makeSegment(9, 3.25f, 4, " two")}, "en", {});
    result.logSegments();
    ASSERT_EQ(log.messages.size(), 2u);
    // Segments are numbered by position, not by their ids 7 and 9; times use two decimals, and the
    // text keeps its own leading space after the one that follows the bracket.
    EXPECT_EQ(log.messages[0], "[Segment 0] [1.50 --> 3.25]  one");
    EXPECT_EQ(log.messages[1], "[Segment 1] [3.25 --> 4.00]  two");
}

TEST(TranscriptionResultTest, TimingReport) {
    TranscriptionResult fresh("", {}, "en", {});
    std::string report = fresh.timingReport();
    // With fresh timings, 0 s of pipeline over the default 0.001 s of audio gives real time factor
    // 0, the inverse gives inf, and tokens per second is nan.
    EXPECT_EQ(report.rfind("---- Transcription Timings ----\nAudio Load:          ", 0), 0u);
    EXPECT_NE(report.find("\nTime to first token:           0.00 seconds\n"), std::string::npos);
    EXPECT_NE(report.find("\nModel Load Time:               0.00 seconds\n"), std::string::npos);
    EXPECT_NE(report.find("\nReal Time Factor:              0.000\n"), std::string::npos);
    EXPECT_NE(report.find("\nSpeed Factor:                  inf\n"), std::string::npos);
    EXPECT_NE(report.find("nan tok/s\n"), std::string::npos);
    EXPECT_NE(report.find("\n" + std::string(31, '-') + "\n"), std::string::npos);
    EXPECT_EQ(report.back(), '0');  // "Fallbacks: 0.0", no trailing newline

    TranscriptionTimings timings;
    timings.fullPipeline = 2.0;
    timings.inputAudioSeconds = 10.0;
    timings.totalDecodingLoops = 50;
    timings.totalDecodingFallbacks = 2;
    timings.logmels = 0.5;
    timings.totalLogmelRuns = 2;
    TranscriptionResult busy("", {makeSegment(0, 0, 1, "a")}, "en", timings);
    report = busy.timingReport();
    // 0.5 s of mel work over the 2.0 s pipeline is 25.00%, in 2 runs of 250 ms each.
    EXPECT_NE(report.find("\nMels:                  500.00 ms /      2 runs (  250.00 ms/run) 25.00%\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nTotal Tokens:                  3\n"), std::string::npos);
    // 25.00 tok/s equals the 50 decoding loops over 2.0 s; 2.0 s over 10.0 s of audio gives 0.200,
    // and its inverse 5.000.
    EXPECT_NE(report.find("\nTokens per Second:             25.00 tok/s\n"), std::string::npos);
    EXPECT_NE(report.find("\nReal Time Factor:              0.200\n"), std::string::npos);
    EXPECT_NE(report.find("\nSpeed Factor:                  5.000\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\nFallbacks:                     2.0"));

    LogCapture log(Logging::LogLevel::info);
    busy.logTimings();
    ASSERT_EQ(log.messages.size(), 1u);
    // logTimings emits the whole report as one info-level message.
    EXPECT_EQ(log.messages[0], report);
}

TEST(TranscriptionResultTest, PropertiesAreSafeToUseFromSeveralThreads) {
    auto result = std::make_shared<TranscriptionResult>("", std::vector<TranscriptionSegment>{}, "en",
                                                        TranscriptionTimings{});
    const std::string longText(1000, 'x');
    std::thread writer([&] {
        // Each read must see one whole written value or the initial empty text, never a mix of the
        // short and long strings, while segments are modified on this thread at the same time.
        for (int i = 0; i < 2000; ++i) result->setText(i % 2 ? longText : std::string("short"));
    });
    for (int i = 0; i < 2000; ++i) {
        std::string text = result->text();
        EXPECT_TRUE(text.empty() || text == "short" || text == longText);
        result->modifySegments([](std::vector<TranscriptionSegment>& segments) { (void)segments; });
    }
    writer.join();
}

TEST(TranscriptionTimingsTest, FreshRecord) {
    TranscriptionTimings fresh;
    OrderedJSON json = fresh.toJSON();
    EXPECT_EQ(json.size(), 34u);
    // A fresh record has 34 keys, starts with pipelineStart, whose default is the largest double,
    // and decodes back to an equal record.
    EXPECT_EQ(json["pipelineStart"].dump(), "1.7976931348623157e+308");
    EXPECT_EQ(json["inputAudioSeconds"].dump(), "0.001");
    EXPECT_EQ(json["fullPipeline"].dump(), "0.0");
    EXPECT_EQ(json.begin().key(), "pipelineStart");
    EXPECT_EQ(TranscriptionTimings::fromJSON(json), fresh);
    EXPECT_EQ(fresh.realTimeFactor(), 0);
    EXPECT_EQ(fresh.speedFactor(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(fresh.tokensPerSecond()));

    TranscriptionTimings word{.decodingWordTimestamps = 1.5};
    EXPECT_EQ(word.toJSON()["decodingWordTimestamps"], 1.5);

    // Decoding requires every key and numeric values; a string "1" for logmels throws.
    json.erase("fullPipeline");
    EXPECT_THROW(TranscriptionTimings::fromJSON(json), JSONDecodingError);
    OrderedJSON text = fresh.toJSON();
    text["logmels"] = "1";
    EXPECT_THROW(TranscriptionTimings::fromJSON(text), JSONDecodingError);
}

}  // namespace
}  // namespace zaziziroda
