/*
 * Tests how compression ratios are measured for token lists, text and raw bytes. Token ids become
 * a little-endian 32-bit image and text becomes its bytes; the ratio is the image size over the
 * compressed size, with an injectable Compressor standing in for raw DEFLATE. Failures answer
 * infinity and log why.
 */
#include "ZazizirOda/core/TextUtilities.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"

namespace zaziziroda {
namespace {

TEST(TextUtilitiesTest, TokenFormCompressesLittleEndianInt32Bytes) {
    // The image the compressor is given, written out by hand: four bytes
    // per id, least significant first, negative ids in two's complement.
    const std::vector<std::int64_t> tokens = {50364, -1, 2, 0x01020304};
    const std::vector<std::uint8_t> expected = {0xBC, 0xC4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                2,    0,    0, 0, 0x04, 0x03, 0x02, 0x01};
    std::vector<std::uint8_t> seen;
    // The spy records the exact image and claims 4 compressed bytes, so the ratio must be 16 image
    // bytes over 4, that is 4.
    TextUtilities::Compressor spy = [&](std::span<const std::uint8_t> bytes, std::string&) -> std::optional<std::size_t> {
        seen.assign(bytes.begin(), bytes.end());
        return 4;
    };
    EXPECT_EQ(TextUtilities::compressionRatio(std::span<const std::int64_t>(tokens), spy), 4.0f);
    EXPECT_EQ(seen, expected);

    // The plain token form compresses that same image with raw DEFLATE.
    std::string error;
    const auto size = TextUtilities::rawDeflateSize(expected, error);
    ASSERT_TRUE(size);
    // The default compressor on the same 16 bytes must give 16 over the size rawDeflateSize
    // reports.
    EXPECT_EQ(compressionRatio(tokens), 16.0f / static_cast<float>(*size));

    std::vector<std::int64_t> repeated(10000, 50257);
    // 10000 identical ids form a 40000-byte image that compresses to a small fraction of that,
    // pushing the ratio past 100.
    EXPECT_GT(compressionRatio(repeated), 100.0f);
}

TEST(TextUtilitiesTest, RatioIsTheImageSizeOverTheRawDeflateSize) {
    std::string text = "the quick brown fox jumps over the lazy dog, the quick brown fox";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string error;
    std::optional<std::size_t> size = TextUtilities::rawDeflateSize(bytes, error);
    ASSERT_TRUE(size);
    EXPECT_EQ(compressionRatio(text), static_cast<float>(text.size()) / static_cast<float>(*size));

    // A raw DEFLATE stream: the zlib format of the same data adds exactly its
    // 2-byte header and 4-byte checksum.
    std::vector<Bytef> wrapped(compressBound(static_cast<uLong>(text.size())));
    uLongf wrappedSize = static_cast<uLongf>(wrapped.size());
    ASSERT_EQ(compress2(wrapped.data(), &wrappedSize, bytes.data(), static_cast<uLong>(bytes.size()), 5), Z_OK);
    // This equality also ties rawDeflateSize to the stream compress2 makes at level 5.
    EXPECT_EQ(*size + 6, wrappedSize);
}

TEST(TextUtilitiesTest, FailuresAnswerInfinity) {
    test::LogCapture log(Logging::LogLevel::debug);
    const std::vector<std::string>& messages = log.messages;
    const float inf = std::numeric_limits<float>::infinity();

    // Empty text answers infinity without logging, whereas undecodable text and a failing
    // compressor each log one line.
    EXPECT_EQ(compressionRatio(std::string_view("")), inf);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(compressionRatio(std::string_view("\xC3\x28")), inf);
    TextUtilities::Compressor failing = [](std::span<const std::uint8_t>, std::string& error) -> std::optional<std::size_t> {
        error = "out of memory";
        return std::nullopt;
    };
    std::uint8_t byte = 1;
    EXPECT_EQ(TextUtilities::compressionRatio(std::span<const std::uint8_t>(&byte, 1), failing), inf);

    EXPECT_EQ(messages, (std::vector<std::string>{"String encoding error", "Compression error: out of memory"}));
}

TEST(TextUtilitiesTest, EmptyTokenListDividesByTheEmptyStreamSize) {
    // The empty image is 0 bytes while a DEFLATE stream of nothing still has a nonzero size, so
    // the ratio is 0, not the infinity that empty text gives.
    EXPECT_EQ(compressionRatio(std::vector<std::int64_t>{}), 0.0f);
}

}  // namespace
}  // namespace zaziziroda
