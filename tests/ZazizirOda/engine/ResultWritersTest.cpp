// The JSON, SRT and VTT writers and their time format.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "ZazizirOda/engine/ResultWriting.h"
#include "platform/base/ErrorDescription.h"
#include "tests/support/ScratchFolder.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads the file in binary mode so the comparisons below see its bytes exactly as written, line
// endings included.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using velmorand_test::ScratchFolder;

// Words default to std::nullopt, a segment with no word list at all; an empty vector is a separate
// case, which the subtitle test passes for its last segment.
TranscriptionSegment segment(float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.words = std::move(words);
    return s;
}

// Each case gives the seconds, whether the hours field is always written, the marker before the
// milliseconds and the expected text. For example, 3725.5 s is 1 h 2 min 5.5 s, so it gives
// 01:02:05,500. 59.9996 s rounds to 60.000 s and carries into the minutes. 3599.9998 s rounds to
// 3600.000 s, which brings in an hours field even though hours is false. A negative time comes out
// as zero.
TEST(ResultWritersTest, FormatTimeRoundsToTheMillisecondWithCarry) {
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* expected;
    };
    const Case cases[] = {
        {3725.5f, true, ",", "01:02:05,500"},     // the documented examples
        {65.25f, false, ".", "01:05.250"},
        {0.0f, true, ",", "00:00:00,000"},
        {2.3f, true, ",", "00:00:02,300"},        // float arithmetic would give ,299
        {4.6f, true, ",", "00:00:04,600"},
        {59.9996f, true, ",", "00:01:00,000"},    // carry into minutes
        {3599.9998f, false, ".", "01:00:00.000"}, // carry into hours adds the hours field
        {7.0f, false, ".", "00:07.000"},
        {-1.0f, false, ".", "00:00.000"},
    };
    for (const Case& c : cases) {
        // Streaming the seconds names the failing case in the message.
        EXPECT_EQ(ResultWriting::formatTime(c.seconds, c.hours, c.marker), c.expected) << c.seconds;
    }
}

TEST(ResultWritersTest, SubtitlesHaveOneEntryPerWordWhenASegmentHasWords) {
    const std::vector<WordTiming> words = {{" Hello", {1}, 1.5f, 2.0f, 0.9f},
                                           {" big", {2}, 2.0f, 2.3f, 0.9f},
                                           {" world", {3}, 2.3f, 4.25f, 0.9f}};
    TranscriptionResult result("", {segment(1.5f, 4.25f, " Hello big world", words),
                                    segment(4.25f, 3600.5f, " Bye", std::vector<WordTiming>{})},
                               "en", {});
    ScratchFolder folder("writers");
    const auto srt = WriteSRT(folder.path.string()).write(result, "talk");
    ASSERT_TRUE(srt) << platform::describeError(srt.error());
    // On success the writer answers with a file URL for the folder, the given name and the
    // format's extension.
    EXPECT_EQ(srt.value(), "file://" + (folder.path / "talk.srt").string());
    EXPECT_EQ(readAll(folder.path / "talk.srt"),
              "1\n00:00:01,500 --> 00:00:02,000\n Hello\n\n"
              "2\n00:00:02,000 --> 00:00:02,300\n big\n\n"
              "3\n00:00:02,300 --> 00:00:04,250\n world\n\n"
              "4\n00:00:04,250 --> 01:00:00,500\n Bye\n\n");
    // VTT differs from SRT: it opens with a WEBVTT header, has no cue numbers and uses a dot
    // before the milliseconds.
    ASSERT_TRUE(WriteVTT(folder.path.string()).write(result, "talk"));
    EXPECT_EQ(readAll(folder.path / "talk.vtt"),
              "WEBVTT\n\n"
              "00:01.500 --> 00:02.000\n Hello\n\n"
              "00:02.000 --> 00:02.300\n big\n\n"
              "00:02.300 --> 00:04.250\n world\n\n"
              "00:04.250 --> 01:00:00.500\n Bye\n\n");
}

// A result with text but no segments still writes all three files. SRT is then empty and VTT holds
// only its header.
TEST(ResultWritersTest, EmptyResultsAndTheJsonForm) {
    TranscriptionResult result(" Hi", {}, "en", {});
    ScratchFolder folder("writers");
    ASSERT_TRUE(WriteSRT(folder.path.string()).write(result, "a"));
    ASSERT_TRUE(WriteVTT(folder.path.string()).write(result, "a"));
    const auto json = WriteJSON(folder.path.string()).write(result, "a");
    ASSERT_TRUE(json);
    EXPECT_EQ(json.value(), "file://" + (folder.path / "a.json").string());
    EXPECT_EQ(readAll(folder.path / "a.srt"), "");
    EXPECT_EQ(readAll(folder.path / "a.vtt"), "WEBVTT\n\n");
    // ordered_json keeps the keys in the order they appear in the file, so the check below tests
    // the writer's key order.
    const auto written = nlohmann::ordered_json::parse(readAll(folder.path / "a.json"));
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    // A result built without a seek time writes it as null rather than leaving the key out.
    EXPECT_TRUE(written["seekTime"].is_null());
    EXPECT_TRUE(written["segments"].empty());
    // fromJSON reads the written form back, and the text survives the round trip.
    EXPECT_EQ(TranscriptionResult::fromJSON(written).text(), " Hi");
    // Only the three files: no temporary file is left beside them.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.json", "a.srt", "a.vtt"}));
}

// A target folder that does not exist makes every writer return an error value rather than throw.
// The message names the folder and the file name without extension, and the folder is not created.
TEST(ResultWritersTest, FailuresAreAnsweredNotThrownAndLeaveNoFile) {
    TranscriptionResult result(" Hi", {segment(0, 1, " Hi")}, "en", {});
    ScratchFolder folder("writers");
    const std::string missing = (folder.path / "missing").string();
    // The writers are held as base pointers so each one is driven through the shared ResultWriting
    // interface.
    const std::unique_ptr<ResultWriting> writers[] = {std::make_unique<WriteJSON>(missing),
                                                      std::make_unique<WriteSRT>(missing),
                                                      std::make_unique<WriteVTT>(missing)};
    for (const auto& writer : writers) {
        const auto written = writer->write(result, "out");
        ASSERT_FALSE(written);
        EXPECT_THAT(platform::describeError(written.error()), HasSubstr("Could not write " + missing + "/out."));
    }
    EXPECT_FALSE(fs::exists(folder.path / "missing"));

    // A non-finite value cannot be JSON: the old file stays as it was.
    std::ofstream(folder.path / "old.json") << "previous";
    // An infinite end time cannot be encoded as a JSON number.
    TranscriptionResult bad(" x", {segment(0, std::numeric_limits<float>::infinity(), " x")}, "en", {});
    // The failed write leaves the existing old.json untouched.
    EXPECT_FALSE(WriteJSON(folder.path.string()).write(bad, "old"));
    EXPECT_EQ(readAll(folder.path / "old.json"), "previous");
    // No temporary or partial file remains beside the old one.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"old.json"}));
}

}  // namespace
}  // namespace zaziziroda
