#pragma once

// The byte-level alphabet: every byte value stands for one printable
// character, so that byte-level tokenizers never show raw bytes (or spaces,
// control characters, combining marks) to the model. The printable bytes
// 0x21-0x7E, 0xA1-0xAC and 0xAE-0xFF stand for themselves; the other 68 bytes,
// in ascending order, map to U+0100 onwards (0x20 -> U+0120 "Ġ",
// 0x0A -> U+010A "Ċ", 0xAD -> U+0143).
//
// Both tables are built once, on first use, and immutable afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tokenizers::byteLevel {

// The UTF-8 text of the character that stands for each byte.
const std::array<std::string, 256>& byteEncoder();

// The character of `scalar` -> its byte; absent outside the 256 characters.
std::optional<std::uint8_t> byteForScalar(char32_t scalar) noexcept;

// The byte of a one-character string; absent for any other string (empty,
// two characters, or a character outside the table).
std::optional<std::uint8_t> byteDecoder(std::string_view character);

// Appends the byte-level form of `text`: each UTF-8 byte as its character.
void appendEncoded(std::string& out, std::string_view text);

}  // namespace tokenizers::byteLevel
