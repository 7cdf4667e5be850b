/*
 * Tests DecodingOptions: its defaults, construction from a designated-initializer argument, JSON
 * encoding and decoding with typed error kinds, and prepareSeekClips, which turns clip times into
 * sample ranges. It also tests the JSON form of DecodingTask, an object keyed by the case name,
 * and the raw string values of ChunkingStrategy. Error cases go through expectThrown, which runs
 * the call, requires a throw of the given type, and passes the caught error to a checking lambda.
 */
#include "ZazizirOda/core/DecodingOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/WhisperError.h"
#include "tests/support/ExpectThrown.h"

namespace zaziziroda {
namespace {

TEST(DecodingOptionsTest, DefaultsMatchTheDocumentedValues) {
    DecodingOptions o;
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, DecodingTask::transcribe);
    // Optional fields such as language, maxInitialTimestamp and chunkingStrategy start empty.
    EXPECT_FALSE(o.language);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_TRUE(o.usePrefillCache);
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_FALSE(o.skipSpecialTokens);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp);
    EXPECT_FALSE(o.maxWindowSeek);
    EXPECT_TRUE(o.clipTimestamps.empty());
    EXPECT_EQ(o.windowClipTime, 1.0f);
    EXPECT_FALSE(o.promptTokens);
    EXPECT_FALSE(o.prefixTokens);
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_TRUE(o.supressTokens.empty());
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_FALSE(o.chunkingStrategy);
}

// When detectLanguage is not given, it becomes the opposite of usePrefillPrompt. A value that is
// given is kept as it is.
TEST(DecodingOptionsTest, DetectLanguageFollowsThePrefillPromptUnlessGiven) {
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = false}).detectLanguage);
    EXPECT_FALSE(DecodingOptions({.usePrefillPrompt = false, .detectLanguage = false}).detectLanguage);
    EXPECT_TRUE(DecodingOptions({.usePrefillPrompt = true, .detectLanguage = true}).detectLanguage);
    EXPECT_EQ(DecodingOptions({.concurrentWorkerCount = 3}).concurrentWorkerCount, 3);
    EXPECT_EQ(DecodingOptions({.supressTokens = std::vector<std::int64_t>{1, 2}}).supressTokens,
              (std::vector<std::int64_t>{1, 2}));
}

// Keys come out in field declaration order. Optionals without a value are left out rather than
// written as null. The task is written as an object with one empty member, and whole floats keep
// their ".0".
TEST(DecodingOptionsTest, EncodesInFieldOrderWithoutAbsentOptionals) {
    const std::string expected =
        R"({"verbose":false,"task":{"transcribe":{}},"temperature":0.0,"temperatureIncrementOnFallback":0.2,)"
        R"("temperatureFallbackCount":5,"sampleLength":224,"topK":5,"usePrefillPrompt":true,"usePrefillCache":true,)"
        R"("detectLanguage":false,"skipSpecialTokens":false,"withoutTimestamps":false,"wordTimestamps":false,)"
        R"("clipTimestamps":[],"windowClipTime":1.0,"suppressBlank":false,"supressTokens":[],)"
        R"("compressionRatioThreshold":2.4,"logProbThreshold":-1.0,"firstTokenLogProbThreshold":-1.5,)"
        R"("noSpeechThreshold":0.6,"concurrentWorkerCount":16})";
    EXPECT_EQ(DecodingOptions().toJSONString(), expected);
}

// Decoding the encoded form and encoding it again must give the identical string.
// noSpeechThreshold set to nullopt comes back absent, and the negative seed survives.
TEST(DecodingOptionsTest, RoundTripsEveryField) {
    DecodingOptions original({.verbose = true,
                              .task = DecodingTask::translate,
                              .language = "de",
                              .temperature = 0.4f,
                              .maxInitialTimestamp = 1.0f,
                              .maxWindowSeek = 3000,
                              .clipTimestamps = {0.5f, 2.25f},
                              .promptTokens = std::vector<std::int64_t>{50361, 1, 2},
                              .prefixTokens = std::vector<std::int64_t>{7},
                              .supressTokens = std::vector<std::int64_t>{220},
                              .noSpeechThreshold = std::nullopt,
                              .chunkingStrategy = ChunkingStrategy::vad,
                              .seed = -42});
    DecodingOptions decoded = DecodingOptions::fromJSONString(original.toJSONString());
    EXPECT_EQ(decoded.toJSONString(), original.toJSONString());
    EXPECT_EQ(decoded.language, "de");
    EXPECT_EQ(decoded.chunkingStrategy, ChunkingStrategy::vad);
    EXPECT_FALSE(decoded.noSpeechThreshold);
    EXPECT_EQ(decoded.seed, -42);
    // Options stored before the seed existed read as unseeded.
    EXPECT_FALSE(DecodingOptions::fromJSON(DecodingOptions().toJSON()).seed);
    EXPECT_FALSE(DecodingOptions().toJSON().contains("seed"));
}

TEST(DecodingOptionsTest, DecodingNeedsEveryRequiredKeyAndAcceptsNullOptionals) {
    // A null value for an optional key decodes as absent.
    OrderedJSON document = DecodingOptions().toJSON();
    document["language"] = nullptr;
    document["chunkingStrategy"] = nullptr;
    DecodingOptions decoded = DecodingOptions::fromJSON(document);
    EXPECT_FALSE(decoded.language);
    EXPECT_FALSE(decoded.chunkingStrategy);

    // Removing any one of these keys fails with keyNotFound, and the message names the missing
    // key.
    for (const char* key : {"supressTokens", "verbose", "task", "concurrentWorkerCount", "clipTimestamps"}) {
        OrderedJSON missing = DecodingOptions().toJSON();
        missing.erase(key);
        testsupport::expectThrown<JSONDecodingError>([&] {
            DecodingOptions::fromJSON(missing);
        }, [&](const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), JSONDecodingError::Kind::keyNotFound) << key;
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos);
        }, ::testing::Message() << "decoded without " << key);
    }
}

// A stored detectLanguage of false is kept, even though usePrefillPrompt false would default it to
// true. Unknown keys are ignored.
TEST(DecodingOptionsTest, DecodingStoresValuesAsRead) {
    OrderedJSON document = DecodingOptions().toJSON();
    document["usePrefillPrompt"] = false;
    document["detectLanguage"] = false;
    document["unknownKey"] = "ignored";
    EXPECT_FALSE(DecodingOptions::fromJSON(document).detectLanguage);
}

TEST(DecodingOptionsTest, DecodingRejectsWrongTypes) {
    struct Case {
        const char* key;
        OrderedJSON value;
        JSONDecodingError::Kind kind;
    };
    // A fraction for an integer fails, as do a string for a number, an unsigned value past the
    // signed range, and 1 for a boolean: all are typeMismatch. 1e300 is beyond float range, giving
    // dataCorrupted. Null for a required key gives valueNotFound. Raw values are case-sensitive,
    // so "VAD" is dataCorrupted.
    const Case cases[] = {
        {"sampleLength", 2.5, JSONDecodingError::Kind::typeMismatch},
        {"sampleLength", "224", JSONDecodingError::Kind::typeMismatch},
        {"sampleLength", 18446744073709551615ull, JSONDecodingError::Kind::typeMismatch},
        {"verbose", 1, JSONDecodingError::Kind::typeMismatch},
        {"temperature", 1e300, JSONDecodingError::Kind::dataCorrupted},
        {"supressTokens", OrderedJSON::array({1, 2.5}), JSONDecodingError::Kind::typeMismatch},
        {"verbose", nullptr, JSONDecodingError::Kind::valueNotFound},
        {"chunkingStrategy", "VAD", JSONDecodingError::Kind::dataCorrupted},
        {"task", OrderedJSON::object(), JSONDecodingError::Kind::typeMismatch},
        {"task", "transcribe", JSONDecodingError::Kind::typeMismatch},
    };
    for (const Case& c : cases) {
        OrderedJSON document = DecodingOptions().toJSON();
        document[c.key] = c.value;
        testsupport::expectThrown<JSONDecodingError>([&] {
            DecodingOptions::fromJSON(document);
        }, [&](const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.key << " = " << c.value.dump() << ": " << error.what();
        }, ::testing::Message() << c.key << " = " << c.value.dump());
    }
    // A top-level array and truncated text both throw; their kind is not checked here.
    EXPECT_THROW(DecodingOptions::fromJSONString("[1,2]"), JSONDecodingError);
    EXPECT_THROW(DecodingOptions::fromJSONString("{\"verbose\":"), JSONDecodingError);
    // 1e400 overflows even a double, the bytes C3 28 are invalid UTF-8, and empty text has no JSON
    // at all. All three give dataCorrupted.
    for (const char* text : {"{\"temperature\":1e400}", "\"\xC3\x28\"", ""}) {
        testsupport::expectThrown<JSONDecodingError>([&] {
            DecodingOptions::fromJSONString(text);
        }, [&](const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), JSONDecodingError::Kind::dataCorrupted) << text;
        }, text);
    }
}

TEST(DecodingOptionsTest, WholeNumbersWrittenWithAFractionReadAsIntegers) {
    OrderedJSON document = DecodingOptions().toJSON();
    // 100.0 has no fractional part and is accepted as the integer 100, unlike 2.5 above.
    document["sampleLength"] = 100.0;
    EXPECT_EQ(DecodingOptions::fromJSON(document).sampleLength, 100);
}

// NaN or infinity makes toJSON throw JSONEncodingError, whether the value sits in a scalar field
// or inside the clipTimestamps array.
TEST(DecodingOptionsTest, NonFiniteFloatsAreRefusedWhenEncoding) {
    DecodingOptions options;
    options.temperature = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(options.toJSON(), JSONEncodingError);
    options.temperature = 0;
    options.clipTimestamps = {1.0f, std::numeric_limits<float>::infinity()};
    EXPECT_THROW(options.toJSON(), JSONEncodingError);
}

TEST(DecodingOptionsTest, PrepareSeekClips) {
    using Clips = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::vector<float> timestamps;
        std::int64_t contentFrames;
        Clips expected;
    };
    // Times in seconds are multiplied by 16000 and taken in start/end pairs. A lone last start
    // runs to contentFrames, and no times give the whole range. 0.00390625 s is 62.5 samples,
    // which comes out as 63. Ends are clamped into [start, contentFrames], so {1, 20} gives
    // (16000, 100000).
    const Case cases[] = {
        {{}, 100000, {{0, 100000}}},
        {{1.0f, 2.0f, 3.0f}, 100000, {{16000, 32000}, {48000, 100000}}},
        {{0.0f, 1.0f}, 100000, {{0, 16000}}},
        {{0.00390625f}, 100, {{63, 100}}},
        {{-0.00390625f, 0.0f}, 10, {{0, 0}}},    // before the audio: clamped
        {{5.0f, 1.0f}, 100000, {{80000, 80000}}},  // reversed: empty
        {{20.0f}, 10, {{10, 10}}},               // beyond the audio: empty
        {{1.0f, 20.0f}, 100000, {{16000, 100000}}},
        {{}, 0, {{0, 0}}},
    };
    for (const Case& c : cases) {
        DecodingOptions options({.clipTimestamps = c.timestamps});
        EXPECT_EQ(options.prepareSeekClips(c.contentFrames), c.expected);
    }
}

TEST(DecodingOptionsTest, PrepareSeekClipsRejectsUnusableTimes) {
    // NaN, both infinities and plus or minus 1e30 all fail with transcriptionFailed. 1e30 seconds
    // is about 1.6e34 samples, beyond the int64 range.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
        DecodingOptions options({.clipTimestamps = {bad}});
        testsupport::expectThrown<WhisperError>([&] {
            options.prepareSeekClips(100);
        }, [&](const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
        }, bad);
    }
}

TEST(DecodingTaskTest, JSONForm) {
    EXPECT_EQ(toJSON(DecodingTask::transcribe).dump(), R"({"transcribe":{}})");
    // A recognised case key wins and unrelated keys are ignored. The two texts below, one with no
    // case key and one with two, fail with typeMismatch and the fixed detail text.
    EXPECT_EQ(decodingTaskFromJSON(OrderedJSON::parse(R"({"translate":{},"other":1})")), DecodingTask::translate);
    for (const char* text : {"{}", R"({"transcribe":{},"translate":{}})"}) {
        testsupport::expectThrown<JSONDecodingError>([&] {
            decodingTaskFromJSON(OrderedJSON::parse(text));
        }, [&](const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), JSONDecodingError::Kind::typeMismatch);
            EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.");
        }, text);
    }
    // The case key's value must be an object; a number is rejected.
    EXPECT_THROW(decodingTaskFromJSON(OrderedJSON::parse(R"({"translate":1})")), JSONDecodingError);
}

// fromRawValue is case-sensitive and answers nullopt for unknown text. The JSON form is the bare
// string, and a number in its place fails with typeMismatch.
TEST(ChunkingStrategyTest, RawValues) {
    EXPECT_EQ(chunkingStrategyFromRawValue("vad"), ChunkingStrategy::vad);
    EXPECT_EQ(chunkingStrategyFromRawValue("none"), ChunkingStrategy::none);
    EXPECT_FALSE(chunkingStrategyFromRawValue("VAD"));
    EXPECT_EQ(toJSON(ChunkingStrategy::vad).dump(), "\"vad\"");
    testsupport::expectThrown<JSONDecodingError>([&] {
        chunkingStrategyFromJSON(OrderedJSON(3));
    }, [&](const JSONDecodingError& error) {
        EXPECT_EQ(error.kind(), JSONDecodingError::Kind::typeMismatch);
    });
}

}  // namespace
}  // namespace zaziziroda
