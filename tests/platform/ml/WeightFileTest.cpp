/*
 * Checks WeightFile against bytes in the safetensors layout. Files written by WeightFileWriter
 * must read back in memory and from disk, and values must stay the same after their pages are
 * released. Corrupt headers, missing or misshapen tensors, an unreadable path and header entries
 * of the wrong JSON kind must each raise MLError naming the source and the problem. fileWithHeader
 * builds raw files for the corrupt cases.
 */
#include "platform/ml/WeightFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/ml/MLError.h"
#include "platform/ml/WeightFileWriter.h"
#include "tests/support/ExpectThrown.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

// Layout: an 8-byte little-endian header length, then the header text, then dataBytes zero bytes.
// For example, header "{}" with no data gives 10 bytes, the first of them 2.
std::vector<std::byte> fileWithHeader(const std::string& header, size_t dataBytes) {
    std::vector<std::byte> bytes(8 + header.size() + dataBytes, std::byte{0});
    const uint64_t length = header.size();
    for (int i = 0; i < 8; ++i) bytes[size_t(i)] = std::byte((length >> (8 * i)) & 0xFF);
    std::memcpy(bytes.data() + 8, header.data(), header.size());
    return bytes;
}

// Writes the same six values as float32 and as float16, and both must read back equal through
// float32().
TEST(WeightFileTest, ReadsWhatTheWriterWrote) {
    WeightFileWriter writer;
    const std::vector<float> values = {1.0f, -2.5f, 0.125f, 3.0f, 65504.0f, -0.0f};
    writer.add("a.weight", {2, 3}, values, WeightType::float32);
    writer.add("a.half", {6}, values, WeightType::float16);
    const auto bytes = writer.bytes();
    const auto file = WeightFile::parse(bytes, "mem.safetensors");

    EXPECT_EQ(file->tensors().size(), 2u);
    const auto& full = file->tensor("a.weight", {2, 3});
    EXPECT_EQ(full.type, WeightType::float32);
    EXPECT_EQ(file->float32("a.weight", {2, 3}), values);
    EXPECT_EQ(file->float32("a.half", {6}), values);  // all exactly representable in fp16
    // The data section starts 8-byte aligned.
    uint64_t headerLength = 0;
    // Copies the length in host byte order, which matches the file's little-endian length on a
    // little-endian host.
    std::memcpy(&headerLength, bytes.data(), 8);
    // A header length that is a multiple of 8 puts the data at 8 + length, which is 8-byte
    // aligned.
    EXPECT_EQ(headerLength % 8, 0u);
}

TEST(WeightFileTest, MapsAFileFromDisk) {
    // A fixed name in the temporary folder. It is removed at the end only if every step before the
    // removal completes.
    const auto path = std::filesystem::temp_directory_path() / "velmorand-weightfile-test.safetensors";
    WeightFileWriter writer;
    const std::vector<float> values(100, 0.5f);
    writer.add("x", {10, 10}, values, WeightType::float16);
    writer.write(path);
    const auto file = WeightFile::open(path);
    EXPECT_EQ(file->float32("x", {10, 10}), values);
    std::filesystem::remove(path);
}

// A tensor read once in a while may have its pages dropped: a mapped file
// reads the same values back from the page cache, and bytes handed to
// parse() (which the caller owns) are left alone.
TEST(WeightFileTest, ReleasedPagesReadBackTheSameValues) {
    WeightFileWriter writer;
    std::vector<float> values(64 * 1024);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % 1000) - 500.0f;
    writer.add("big", {int64_t(values.size())}, values, WeightType::float32);
    const auto path = std::filesystem::temp_directory_path() /
                      ("velmorand-release-test-" + std::to_string(::getpid()) + ".safetensors");
    writer.write(path);
    const auto bytes = writer.bytes();
    // The same checks run for a mapped file and for caller-owned bytes. After releasePages, values
    // must still equal what was written, whether they are read from the page cache or from
    // untouched bytes.
    for (const auto& file : {WeightFile::open(path), WeightFile::parse(bytes, "mem.safetensors")}) {
        SCOPED_TRACE(file->sourceName());
        EXPECT_EQ(file->float32("big", {int64_t(values.size())}), values);
        file->releasePages(file->tensor("big"));
        EXPECT_EQ(file->float32("big", {int64_t(values.size())}), values);
    }
    std::filesystem::remove(path);
}

// what labels the case in the trace, bytes is the whole file, and message is a substring the error
// must contain.
struct BadFile {
    const char* what;
    std::vector<std::byte> bytes;
    const char* message;
};

TEST(WeightFileTest, RejectsBrokenFilesNamingTheProblem) {
    // After the table is built, the second case's first length byte is set to 0xFF, so it claims
    // 255 header bytes while only 2 follow. Its empty message matches any text, so only the source
    // prefix is checked for it.
    std::vector<BadFile> cases = {
        {"empty", {}, "truncated"},
        {"header past the end", fileWithHeader("{}", 0), ""},
        {"not JSON", fileWithHeader("{nope", 0), "not valid JSON"},
        {"not an object", fileWithHeader("[1, 2]", 0), "not a JSON object"},
        {"duplicate tensor",
         fileWithHeader(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"a":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", 8),
         "duplicate tensor 'a'"},
        {"unsupported dtype", fileWithHeader(R"({"w":{"dtype":"BF16","shape":[2],"data_offsets":[0,4]}})", 4),
         "tensor 'w': unsupported dtype BF16"},
        {"shape does not fill the bytes", fileWithHeader(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
         "tensor 'w': shape [3] of F32 does not fill its 8 bytes"},
        {"offsets out of bounds", fileWithHeader(R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", 8),
         "tensor 'w': data_offsets [0, 16] lie outside"},
        {"reversed offsets", fileWithHeader(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8), "tensor 'w'"},
        {"negative shape", fileWithHeader(R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4), "non-negative"},
        {"overlap",
         fileWithHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12),
         "overlap"},
        {"no dtype", fileWithHeader(R"({"w":{"shape":[1],"data_offsets":[0,4]}})", 4), "tensor 'w': no dtype"},
    };
    // A header length that claims more than the file holds.
    cases[1].bytes[0] = std::byte{0xFF};
    // Every case must throw MLError with "broken.safetensors: " in its message. The final
    // "accepted" argument is given to expectThrown for use when nothing is thrown.
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.what);
        testsupport::expectThrown<MLError>([&] {
            WeightFile::parse(bad.bytes, "broken.safetensors");
        }, [&](const MLError& error) {
            EXPECT_THAT(error.what(), HasSubstr("broken.safetensors: "));
            EXPECT_THAT(error.what(), HasSubstr(bad.message));
        }, "accepted");
    }
}

// The exact messages are checked: the shape is printed as "[2, 3]", and the expected shape follows
// it.
TEST(WeightFileTest, NamesMissingAndMisshapenTensors) {
    WeightFileWriter writer;
    const std::vector<float> values(6, 1.0f);
    writer.add("present", {2, 3}, values, WeightType::float16);
    const auto bytes = writer.bytes();
    const auto file = WeightFile::parse(bytes, "model/weights.safetensors");
    testsupport::expectThrown<MLError>([&] {
        file->tensor("absent");
    }, [&](const MLError& error) {
        EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
        EXPECT_STREQ(error.what(), "model/weights.safetensors: missing tensor 'absent'");
    });
    testsupport::expectThrown<MLError>([&] {
        file->tensor("present", {3, 2});
    }, [&](const MLError& error) {
        EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
        EXPECT_STREQ(error.what(), "model/weights.safetensors: tensor 'present' has shape [2, 3], expected [3, 2]");
    });
}

// A path that cannot be opened is reported as invalidModel, with the message beginning with the
// path and "cannot open".
TEST(WeightFileTest, ReportsAnUnreadableFile) {
    testsupport::expectThrown<MLError>([&] {
        WeightFile::open("/nonexistent/velmorand/weights.safetensors");
    }, [&](const MLError& error) {
        EXPECT_EQ(error.code(), MLErrorCode::invalidModel);
        EXPECT_THAT(error.what(), HasSubstr("/nonexistent/velmorand/weights.safetensors: cannot open"));
    });
}

// The expected messages separate a field that is missing from one that is present but of the wrong
// JSON kind. For example, a dtype given as an array reports "no dtype".
TEST(WeightFileTest, HeaderEntriesOfTheWrongKindAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"w":[1]})", "tensor 'w': entry is not an object"},
        {R"({"w":3})", "tensor 'w': entry is not an object"},
        {R"({"__metadata__":"x"})", "__metadata__ is not an object"},
        {R"({"w":{"dtype":["F32"],"shape":[1],"data_offsets":[0,4]}})", "tensor 'w': no dtype"},
        {R"({"w":{"dtype":"F32","shape":{"n":1},"data_offsets":[0,4]}})", "tensor 'w': no shape"},
        {R"({"w":{"dtype":"F32","shape":[[1]],"data_offsets":[0,4]}})", "shape entries must be non-negative integers"},
        {R"({"w":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", "shape entries must be non-negative integers"},
        {R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[0,4,8]}})", "data_offsets must be two non-negative integers"},
        {R"({"w":{"dtype":"F32","shape":[1]}})", "data_offsets must be two non-negative integers"},
        {R"({"__metadata__":{},"__metadata__":{}})", "duplicate tensor '__metadata__'"},
        // A syntax error wins over any problem seen before it.
        {R"({"w":3,)", "not valid JSON"},
    };
    for (const auto& [header, message] : cases) {
        SCOPED_TRACE(header);
        testsupport::expectThrown<MLError>([&, &header = header] {
            // Four data bytes make offsets [0, 4] valid, so only the named problem can fail.
            WeightFile::parse(fileWithHeader(header, 4), "broken.safetensors");
        }, [&, &message = message](const MLError& error) {
            EXPECT_THAT(error.what(), HasSubstr(message));
        }, "accepted");
    }
    // Metadata may hold anything; unknown fields of an entry are ignored;
    // the last of two equal fields counts.
    auto file = WeightFile::parse(
        fileWithHeader(R"({"__metadata__":{"format":"pt","nested":{"a":[1,{"b":2}]}},)"
                       R"("w":{"extra":{"shape":"no"},"dtype":"F16","dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
                       4),
        "ok.safetensors");
    // __metadata__ is not counted as a tensor, and the unknown field "extra" is ignored even
    // though it holds a "shape".
    ASSERT_EQ(file->tensors().size(), 1u);
    // The second "dtype" field, F32, replaces the earlier F16.
    EXPECT_EQ(file->tensor("w").type, WeightType::float32);
}

}  // namespace
}  // namespace platform
