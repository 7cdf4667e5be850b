/*
 * Tests the byte-level table pair. byteEncoder maps each of the 256 byte values to a one-character
 * string. byteDecoder maps exactly those strings back and gives nullopt for any other input, such
 * as two characters, an unmapped character, an empty string or a plain space.
 */
#include "Tokenizers/ByteLevelTables.h"

#include <set>

#include <gtest/gtest.h>

#include "Tokenizers/Unicode.h"

namespace tokenizers::byteLevel {
namespace {

TEST(ByteLevelTables, KnownEntries) {
    const auto& encoder = byteEncoder();
    EXPECT_EQ(encoder[0x20], "\xC4\xA0");  // Ġ
    EXPECT_EQ(encoder[0x0A], "\xC4\x8A");  // Ċ
    EXPECT_EQ(encoder[0x09], "\xC4\x89");  // ĉ
    EXPECT_EQ(encoder[0x41], "A");
    EXPECT_EQ(encoder[0xA0], "\xC5\x82");  // U+0142
    EXPECT_EQ(encoder[0xAD], "\xC5\x83");  // U+0143, the last one
    EXPECT_EQ(encoder[0x00], "\xC4\x80");
}

TEST(ByteLevelTables, RoundTripAndDistinct) {
    std::set<std::string> seen;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string& character = byteEncoder()[static_cast<std::size_t>(byte)];
        EXPECT_EQ(unicode::characterCount(character), 1u);
        EXPECT_EQ(byteDecoder(character), static_cast<std::uint8_t>(byte));
        seen.insert(character);
    }
    // 256 distinct strings make the mapping one-to-one, so decoding is unambiguous.
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(byteDecoder("\xC4\xA0\xC4\xA0"), std::nullopt);
    EXPECT_EQ(byteDecoder("\xC5\x84"), std::nullopt);  // U+0144
    EXPECT_EQ(byteDecoder(""), std::nullopt);
    // A space is not in the table, because byte 0x20 maps to another character.
    EXPECT_EQ(byteDecoder(" "), std::nullopt);
}

}  // namespace
}  // namespace tokenizers::byteLevel
