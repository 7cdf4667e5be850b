#include "ZazizirOda/core/TextUtilities.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"

namespace zaziziroda {
namespace {

TEST(TextUtilitiesTest, TokenFormCompressesLittleEndianInt32Bytes) {
    std::vector<std::int64_t> tokens = {50364, -1, 2};
    std::vector<std::uint8_t> seen;
    TextUtilities::Compressor spy = [&](std::span<const std::uint8_t> bytes, std::string&) -> std::optional<std::size_t> {
        seen.assign(bytes.begin(), bytes.end());
        return 4;
    };
    std::vector<std::uint8_t> image;
    for (std::int64_t t : tokens) {
        auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(t));
        for (int s = 0; s < 32; s += 8) image.push_back(static_cast<std::uint8_t>(v >> s));
    }
    EXPECT_EQ(TextUtilities::compressionRatio(image, spy), 3.0f);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0xBC, 0xC4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}));

    std::vector<std::int64_t> repeated(10000, 50257);
    float ratio = compressionRatio(repeated);
    EXPECT_GT(ratio, 100.0f);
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
    EXPECT_EQ(*size + 6, wrappedSize);
}

TEST(TextUtilitiesTest, FailuresAnswerInfinity) {
    test::LogCapture log(Logging::LogLevel::debug);
    const std::vector<std::string>& messages = log.messages;
    const float inf = std::numeric_limits<float>::infinity();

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
    EXPECT_EQ(compressionRatio(std::vector<std::int64_t>{}), 0.0f);
}

}  // namespace
}  // namespace zaziziroda
