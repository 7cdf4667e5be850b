#pragma once

// The engine's repetition measure: how many times larger the byte image of a
// token list or a text is than the same bytes compressed with raw DEFLATE.
// Output stuck in a loop compresses well and so has a high ratio. Failures
// answer positive infinity, so a caller comparing with a threshold treats them
// as too repetitive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zaziziroda {

struct TextUtilities {
    // Each id as a little-endian signed 32-bit integer (4 bytes per id).
    static float compressionRatio(std::span<const std::int64_t> tokens);
    // The text's UTF-8 bytes; an empty text answers +infinity at once, text
    // that is not valid UTF-8 logs "String encoding error" and answers +infinity.
    static float compressionRatio(std::string_view text);

    // Compresses `bytes` and gives the compressed size, or nothing with a
    // description of the failure in `error`.
    using Compressor = std::function<std::optional<std::size_t>(std::span<const std::uint8_t> bytes, std::string& error)>;

    // The ratio of `bytes` under `compressor`: the image size over the
    // compressed size in 32-bit floats. A failure logs "Compression error: "
    // and its description at debug level and answers +infinity.
    static float compressionRatio(std::span<const std::uint8_t> bytes, const Compressor& compressor);
    // The token form under `compressor`.
    static float compressionRatio(std::span<const std::int64_t> tokens, const Compressor& compressor);

    // The size of `bytes` as a raw DEFLATE stream (zlib, no header or trailer).
    static std::optional<std::size_t> rawDeflateSize(std::span<const std::uint8_t> bytes, std::string& error);
};

inline float compressionRatio(std::span<const std::int64_t> tokens) {
    return TextUtilities::compressionRatio(tokens);
}
inline float compressionRatio(const std::vector<std::int64_t>& tokens) {
    return TextUtilities::compressionRatio(std::span<const std::int64_t>(tokens));
}
inline float compressionRatio(std::string_view text) {
    return TextUtilities::compressionRatio(text);
}

}  // namespace zaziziroda
