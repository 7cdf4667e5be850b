/*
 * Builds the byte-level alphabet once, lazily: scalarTable maps each table scalar to its byte, and
 * byteEncoder inverts it into the UTF-8 text for each byte. The lookup functions read these static
 * tables.
 */
#include "Tokenizers/ByteLevelTables.h"

#include <vector>

#include "Tokenizers/Unicode.h"

namespace tokenizers::byteLevel {

namespace {

constexpr char32_t firstRemapped = 0x100;
// 188 bytes stand for themselves and 68 are remapped from U+0100, so the last remapped scalar is
// 0x100 + 67 = 0x143.
constexpr char32_t lastScalar = 0x143;

bool standsForItself(unsigned byte) noexcept {
    return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE);
}

// scalar (up to U+0143) -> byte + 1; 0 for scalars outside the table.
const std::array<std::uint16_t, lastScalar + 1>& scalarTable() {
    static const std::array<std::uint16_t, lastScalar + 1> table = [] {
        std::array<std::uint16_t, lastScalar + 1> t{};
        char32_t next = firstRemapped;
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Entries store byte + 1, so that 0 marks a scalar outside the table.
            if (standsForItself(byte)) t[byte] = static_cast<std::uint16_t>(byte + 1);
        }
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Remapped bytes take consecutive scalars in ascending byte order: 0x00 goes to
            // U+0100, and 0x20, the 33rd such byte, goes to U+0120.
            if (!standsForItself(byte)) t[next++] = static_cast<std::uint16_t>(byte + 1);
        }
        return t;
    }();
    return table;
}

}  // namespace

const std::array<std::string, 256>& byteEncoder() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        const auto& scalars = scalarTable();
        for (char32_t scalar = 0; scalar <= lastScalar; ++scalar) {
            if (scalars[scalar] != 0) t[scalars[scalar] - 1u] = unicode::utf8(scalar);
        }
        return t;
    }();
    return table;
}

std::optional<std::uint8_t> byteForScalar(char32_t scalar) noexcept {
    if (scalar > lastScalar) return std::nullopt;
    const std::uint16_t entry = scalarTable()[scalar];
    // A scalar up to U+0143 can still be absent, such as U+0020, because byte 0x20 is remapped.
    if (entry == 0) return std::nullopt;
    return static_cast<std::uint8_t>(entry - 1);
}

std::optional<std::uint8_t> byteDecoder(std::string_view character) {
    if (character.empty()) return std::nullopt;
    std::size_t length = 0;
    const char32_t scalar = unicode::decodeScalar(character, 0, length);
    // Rejects strings longer than one scalar, such as "ab".
    if (length != character.size()) return std::nullopt;
    return byteForScalar(scalar);
}

void appendEncoded(std::string& out, std::string_view text) {
    const auto& encoder = byteEncoder();
    for (const char c : text) out += encoder[static_cast<unsigned char>(c)];
}

}  // namespace tokenizers::byteLevel
