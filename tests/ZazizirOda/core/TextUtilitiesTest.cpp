#include "ZazizirOda/core/TextUtilities.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {
namespace {

// Inflates a raw DEFLATE stream, to show the compressor writes exactly that.
std::vector<std::uint8_t> inflateRaw(const std::vector<std::uint8_t>& compressed, std::size_t expectedSize) {
    std::vector<std::uint8_t> output(expectedSize + 16);
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    output.resize(stream.total_out);
    inflateEnd(&stream);
    return output;
}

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

    // The compressed bytes are a raw DEFLATE stream: no zlib header.
    std::vector<std::uint8_t> output(text.size() + 64);
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    EXPECT_EQ(output.size(), *size);
    std::vector<std::uint8_t> restored = inflateRaw(output, text.size());
    EXPECT_EQ(std::string(restored.begin(), restored.end()), text);
}

TEST(TextUtilitiesTest, FailuresAnswerInfinity) {
    std::vector<std::string> messages;
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([&](const std::string& m) { messages.push_back(m); });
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

    Logging::shared().setLogLevel(Logging::LogLevel::none);
    Logging::shared().setLoggingCallback(nullptr);
    EXPECT_EQ(messages, (std::vector<std::string>{"String encoding error", "Compression error: out of memory"}));
}

TEST(TextUtilitiesTest, EmptyTokenListDividesByTheEmptyStreamSize) {
    EXPECT_EQ(compressionRatio(std::vector<std::int64_t>{}), 0.0f);
}

}  // namespace
}  // namespace zaziziroda
