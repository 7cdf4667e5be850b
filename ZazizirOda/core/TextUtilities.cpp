/*
 * Computes the compression ratio used as a repetition measure. Each public form turns its input
 * into a byte image and passes it to the byte-and-compressor overload, which divides the image
 * size by the compressed size. The default compressor, rawDeflateSize, runs zlib's deflate in a
 * single call. Any failure is logged at debug level and answered with +infinity rather than
 * reported to the caller.
 */
#include "ZazizirOda/core/TextUtilities.h"

#include <unicode/utf8.h>
#include <zlib.h>

#include <limits>

#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {

namespace {

// U8_NEXT advances i past one sequence and sets c negative for an ill-formed or truncated
// sequence, so the first bad byte ends the scan.
bool isValidUTF8(std::string_view text) {
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

std::optional<std::size_t> TextUtilities::rawDeflateSize(std::span<const std::uint8_t> bytes, std::string& error) {
    z_stream stream{};
    // Negative window bits: a raw DEFLATE stream. Level 5 is what the
    // platform's zlib algorithm uses.
    if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = stream.msg != nullptr ? stream.msg : "the compressor could not be initialised";
        return std::nullopt;
    }
    // deflateBound bounds the output for this input size, so one deflate call with Z_FINISH can
    // finish the stream in this buffer. Any status other than Z_STREAM_END counts as a failure.
    std::vector<std::uint8_t> output(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int status = deflate(&stream, Z_FINISH);
    // total_out is read while the stream is still live, before deflateEnd releases it on either
    // path.
    std::size_t size = stream.total_out;
    if (status != Z_STREAM_END) {
        error = stream.msg != nullptr ? stream.msg : "the data could not be compressed";
        deflateEnd(&stream);
        return std::nullopt;
    }
    deflateEnd(&stream);
    return size;
}

float TextUtilities::compressionRatio(std::span<const std::uint8_t> bytes, const Compressor& compressor) {
    std::string error;
    std::optional<std::size_t> compressed = compressor(bytes, error);
    if (!compressed) {
        Logging::debug("Compression error: " + error);
        return infinity;
    }
    return static_cast<float>(bytes.size()) / static_cast<float>(*compressed);
}

float TextUtilities::compressionRatio(std::span<const std::int64_t> tokens) {
    return compressionRatio(tokens, rawDeflateSize);
}

float TextUtilities::compressionRatio(std::span<const std::int64_t> tokens, const Compressor& compressor) {
    std::vector<std::uint8_t> image;
    image.reserve(tokens.size() * 4);
    for (std::int64_t token : tokens) {
        // Keeps only the low 32 bits of each id and emits them least significant byte first: id
        // 258 gives bytes 02 01 00 00, and -1 gives FF FF FF FF.
        auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(token));
        for (int shift = 0; shift < 32; shift += 8) image.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return compressionRatio(image, compressor);
}

float TextUtilities::compressionRatio(std::string_view text) {
    // Only the text form answers infinity for empty input; an empty token list still goes to the
    // compressor.
    if (text.empty()) return infinity;
    if (!isValidUTF8(text)) {
        Logging::debug("String encoding error");
        return infinity;
    }
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return compressionRatio(bytes, rawDeflateSize);
}

}  // namespace zaziziroda
