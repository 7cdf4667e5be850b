/*
 * Checks download metadata records: a three-line text file of commit hash, etag and a Unix
 * timestamp. writeDownloadMetadata writes the file and readDownloadMetadata reads it back, taking
 * the filename from the record name without its .metadata endings. Parsing splits at each
 * line-break character, trims white space from each line, and reports missing fields or a bad
 * timestamp as text. Reading deletes and logs unusable records but throws when a folder stands in
 * the record's place. The fixture gives each test its own temporary folder and captures HubLogger
 * lines.
 */
#include "Hub/DownloadMetadata.h"
#include "Hub/EnvironmentError.h"
#include "Hub/HubClientError.h"
#include "Hub/HubLogger.h"
#include "Hub/Sha256.h"
#include "tests/support/ExpectThrown.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace hub {
namespace {

namespace fs = std::filesystem;
// Length of a commit hash in hex digits, used to give the oversized record a well-formed first
// line.
constexpr size_t kCommitLength = 40;

class DownloadMetadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The process id plus a random number keep parallel runs from sharing a folder.
        folder_ = fs::temp_directory_path() / ("velmorand-meta-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(random()));
        fs::create_directories(folder_);
        // Collects every log line in log_, and keeps the previous sink so TearDown can restore it.
        oldSink_ = HubLogger::shared().setSink([this](std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override {
        HubLogger::shared().setSink(oldSink_);
        fs::remove_all(folder_);
    }
    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = folder_ / name;
        // Binary mode writes the bytes unchanged, so CR and non-UTF-8 bytes reach the reader as
        // given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path folder_;
    std::vector<std::string> log_;
    HubLogger::Sink oldSink_;
};

TEST_F(DownloadMetadataTest, WrittenRecordsReadBack) {
    // Writing must create the missing parent folders.
    fs::path path = folder_ / "a" / "b" / "c.bin.metadata";  // folders do not exist yet
    auto before = std::chrono::system_clock::now();
    writeDownloadMetadata("abc123", "etag-1", path);
    auto record = readDownloadMetadata(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->commitHash, "abc123");
    EXPECT_EQ(record->etag, "etag-1");
    EXPECT_EQ(record->filename, "c.bin");
    auto seconds = [](auto t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    // The timestamp is the write time; 5 seconds of slack allow for slow runs.
    EXPECT_NEAR(seconds(record->timestamp), seconds(before), 5.0);

    std::ifstream in(path);
    std::string commit, etag, time, rest;
    std::getline(in, commit);
    std::getline(in, etag);
    std::getline(in, time);
    // Exactly three lines are written, and the time line keeps a fractional part.
    EXPECT_FALSE(std::getline(in, rest));
    EXPECT_NE(time.find('.'), std::string::npos);

    writeDownloadMetadata("def456", "etag-2", path);  // replaces the record whole
    EXPECT_EQ(readDownloadMetadata(path)->commitHash, "def456");
    // After the rewrite the folder still holds a single entry, so nothing is left beside the
    // record.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(DownloadMetadataParseTest, LinesTrimmingAndTimestamps) {
    struct Case {
        const char* text;
        const char* commit;  // nullptr: invalid
        const char* etag;
        double seconds;
    };
    // Each line is trimmed of white space, including a no-break space, and lines after the third
    // are ignored. CR and LF each end a line, as do U+2028, U+2029, VT and FF. The third piece
    // must parse as a number.
    const Case cases[] = {
        {"c\ne\n12.5\n", "c", "e", 12.5},
        {" \tc \n\te\u00a0 \n 7 \nignored\n", "c", "e", 7},
        {"\n\n1\n", "", "", 1},
        {"c\r\n5\r\n1\r\n", "c", "", 5},          // CR LF: the etag line is read as the time
        {"c\r\ne\r\n1\r\n", nullptr, nullptr, 0},  // ... which is invalid unless it is a number
        {"c\ne\n", nullptr, nullptr, 0},           // the empty third piece is no number
        {"c\ne", nullptr, nullptr, 0},
        {"c\ne\nabc\n", nullptr, nullptr, 0},
        {"c\u2028e\u20291e3", "c", "e", 1000},
        {"c\x0b" "e\x0c" "2\n", "c", "e", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseDownloadMetadata(c.text, "f");
        if (!c.commit) {
            EXPECT_TRUE(std::holds_alternative<std::string>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<LocalDownloadFileMetadata>(parsed));
        auto& record = std::get<LocalDownloadFileMetadata>(parsed);
        EXPECT_EQ(record.commitHash, c.commit);
        EXPECT_EQ(record.etag, c.etag);
        // The timestamp's duration counts seconds as a double, so it is compared directly with the
        // seconds field.
        EXPECT_DOUBLE_EQ(record.timestamp.time_since_epoch().count(), c.seconds);
    }
    // The two error texts tell fewer than three lines apart from a third line that is not a
    // number.
    EXPECT_EQ(std::get<std::string>(parseDownloadMetadata("a\nb", "f")), "Metadata file is missing required fields");
    EXPECT_EQ(std::get<std::string>(parseDownloadMetadata("a\nb\nx", "f")), "Invalid timestamp format");
}

TEST_F(DownloadMetadataTest, UnusableRecordsAreLoggedAndDeleted) {
    // A missing file gives no record and writes no log line.
    EXPECT_FALSE(readDownloadMetadata(folder_ / "absent.metadata"));
    EXPECT_TRUE(log_.empty());

    fs::path twoLines = write("x.bin.metadata", "c\ne");
    EXPECT_FALSE(readDownloadMetadata(twoLines));
    // An unusable record is deleted, and each one logs exactly one line.
    EXPECT_FALSE(fs::exists(twoLines));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Invalid metadata file " + twoLines.string() +
                           ": Invalid metadata: Metadata file is missing required fields. Removing it from disk "
                           "and continuing.");

    fs::path notUtf8 = write("y.bin.metadata", "c\n\xff\n1\n");
    EXPECT_FALSE(readDownloadMetadata(notUtf8));
    EXPECT_FALSE(fs::exists(notUtf8));
    ASSERT_EQ(log_.size(), 2u);
    // Bytes that are not UTF-8 fail while the file is read rather than while it is parsed, so the
    // log line has the reading-error prefix.
    EXPECT_EQ(log_[1].rfind("Error reading metadata file " + notUtf8.string() + ": ", 0), 0u);

    // A record is three short lines; a huge file is not read into memory.
    fs::path huge = write("h.bin.metadata", std::string(kCommitLength, 'a') + "\n" + std::string(1 << 20, 'e') + "\n1\n");
    // The second line is one mebibyte long, so the size check rejects the file before it is
    // parsed.
    EXPECT_FALSE(readDownloadMetadata(huge));
    EXPECT_FALSE(fs::exists(huge));
    ASSERT_EQ(log_.size(), 3u);
    EXPECT_NE(log_[2].find("File too large"), std::string::npos) << log_[2];
    // Drops the size message so the count after the loop shows that the folder cases log nothing.
    log_.pop_back();

    // A folder at a record's name is an error naming it, and stays, empty or not.
    for (bool empty : {true, false}) {
        fs::path stuck = folder_ / "z.bin.metadata";
        fs::create_directories(stuck);
        if (!empty) std::ofstream(stuck / "inside") << "x";
        testsupport::expectThrown<EnvironmentError>([&] {
            readDownloadMetadata(stuck);
        }, [&](const EnvironmentError& error) {
            EXPECT_EQ(error.errorCase(), EnvironmentError::Case::invalidMetadataError);
            EXPECT_EQ(std::string(error.what()),
                      "Invalid metadata: a folder stands where the record " + stuck.string() +
                          " belongs; it was left as it is: move it away or remove it");
        }, "expected an error");
        EXPECT_TRUE(fs::is_directory(stuck));
        if (!empty) {
            EXPECT_TRUE(fs::exists(stuck / "inside"));
        }
        fs::remove_all(stuck);
    }
    // Still two lines: throwing for a folder logs nothing.
    EXPECT_EQ(log_.size(), 2u);

    auto record = readDownloadMetadata(write("a.metadata.metadata", "c\ne\n1\n"));
    ASSERT_TRUE(record);
    // Both .metadata endings are removed, not only the last one.
    EXPECT_EQ(record->filename, "a");
}

TEST_F(DownloadMetadataTest, UnwritableRecordsFailWithTheirPath) {
    fs::path blocker = write("file", "x");
    testsupport::expectThrown<EnvironmentError>([&] {
        // A plain file stands where a parent folder is needed, so creating the folders fails.
        writeDownloadMetadata("c", "e", blocker / "sub" / "r.metadata");
    }, [&](const EnvironmentError& error) {
        EXPECT_EQ(error.errorCase(), EnvironmentError::Case::fileWriteError);
        std::string expected = "Failed to write file: Failed to write metadata to " +
                               (blocker / "sub" / "r.metadata").string() + ": ";
        // The message starts with the record path, and the system's reason follows the final
        // colon.
        EXPECT_EQ(std::string(error.what()).rfind(expected, 0), 0u) << error.what();
    }, "expected an error");
}

TEST_F(DownloadMetadataTest, FileHashes) {
    EXPECT_EQ(computeFileHash(write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string mebibyte(1 << 20, 'a');
    // An exact mebibyte, and a mebibyte plus four bytes, are compared with Sha256::hex of the same
    // data.
    EXPECT_EQ(computeFileHash(write("one", mebibyte)), Sha256::hex(mebibyte));
    std::string more = mebibyte + "tail";
    EXPECT_EQ(computeFileHash(write("more", more)), Sha256::hex(more));
    testsupport::expectThrown<HubClientError>([&] {
        computeFileHash(folder_ / "nested" / "missing.bin");
    }, [&](const HubClientError& error) {
        EXPECT_EQ(error.kind(), HubClientError::Case::fileNotFound);
        // The error names only the file name, not the full path.
        EXPECT_STREQ(error.what(), "File not found: missing.bin");
    }, "expected an error");
}

TEST(HashPatternTest, AcceptsExactlyLowercaseHexOfTheRightLength) {
    const std::string sha = "^[0-9a-f]{64}$";
    const std::string commit = "^[0-9a-f]{40}$";
    std::string digits64(64, 'a');
    EXPECT_TRUE(isValidHash(digits64, sha));
    EXPECT_FALSE(isValidHash(std::string(64, 'A'), sha));
    EXPECT_FALSE(isValidHash(std::string(63, 'a'), sha));
    EXPECT_FALSE(isValidHash(std::string(65, 'a'), sha));
    EXPECT_TRUE(isValidHash(std::string(40, '0'), commit));
    EXPECT_FALSE(isValidHash(digits64, commit));
    // An invalid pattern gives false rather than throwing.
    EXPECT_FALSE(isValidHash(digits64, "(unclosed"));
    EXPECT_TRUE(isValidHash("xxabcxx", "abc"));  // a match anywhere counts
}

TEST(MetadataTimestampTest, ShortestPositionalFormWithAFraction) {
    EXPECT_EQ(formatMetadataTimestamp(12.5), "12.5");
    // A whole number gets ".0", and large values are written in positional digits rather than
    // exponent form.
    EXPECT_EQ(formatMetadataTimestamp(3), "3.0");
    EXPECT_EQ(formatMetadataTimestamp(1712345678.123456), "1712345678.123456");
    EXPECT_EQ(formatMetadataTimestamp(1e21), "1000000000000000000000.0");
}

}  // namespace
}  // namespace hub
