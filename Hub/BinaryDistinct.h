#pragma once

// Strings compared by their UTF-16 code units.
//
// Configuration keys and vocabulary entries must keep every spelling apart:
// a precomposed "é" (U+00E9) and "e" followed by U+0301 are canonically
// equivalent, yet a tokenizer vocabulary may hold both as different tokens.
// BinaryDistinctString therefore stores the UTF-16 code units exactly as
// written and compares, orders and hashes those units one by one, with no
// normalisation. Lengths and positions, in contrast, count user-perceived
// characters (extended grapheme clusters).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

// One user-perceived character as its UTF-16 code units.
class BinaryDistinctCharacter {
public:
    BinaryDistinctCharacter() = default;
    // The code units as given.
    explicit BinaryDistinctCharacter(std::u16string_view bytes) : bytes_(bytes) {}
    // The UTF-16 encoding of a UTF-8 text.
    explicit BinaryDistinctCharacter(std::string_view text);
    explicit BinaryDistinctCharacter(const char* text)
        : BinaryDistinctCharacter(std::string_view(text)) {}

    const std::u16string& bytes() const noexcept { return bytes_; }
    std::string string() const;

    // BinaryDistinctCharacter('A', bytes: ["0x41"])
    std::string description() const;
    std::size_t hash() const noexcept;

    friend bool operator==(const BinaryDistinctCharacter&, const BinaryDistinctCharacter&) = default;

private:
    std::u16string bytes_;
};

class BinaryDistinctString {
public:
    BinaryDistinctString() = default;
    // The code units as given, unchanged.
    explicit BinaryDistinctString(std::u16string units) : value_(std::move(units)) {}
    explicit BinaryDistinctString(std::u16string_view units) : value_(units) {}
    // Construction from text: the UTF-16 encoding of the UTF-8 text, exactly
    // as written (ill-formed UTF-8 becomes U+FFFD). Implicit so that a text
    // can be used wherever a key is expected.
    BinaryDistinctString(std::string_view text);  // NOLINT(google-explicit-constructor)
    BinaryDistinctString(const std::string& text)  // NOLINT(google-explicit-constructor)
        : BinaryDistinctString(std::string_view(text)) {}
    BinaryDistinctString(const char* text)  // NOLINT(google-explicit-constructor)
        : BinaryDistinctString(std::string_view(text)) {}
    explicit BinaryDistinctString(const BinaryDistinctCharacter& character)
        : value_(character.bytes()) {}
    explicit BinaryDistinctString(std::span<const BinaryDistinctCharacter> characters);

    const std::u16string& value() const noexcept { return value_; }
    // The text as UTF-8; a lone surrogate unit comes out as U+FFFD.
    std::string string() const;
    std::string description() const { return string(); }

    // Number of user-perceived characters (grapheme clusters), not code units.
    std::size_t count() const;
    std::size_t startIndex() const noexcept { return 0; }
    std::size_t endIndex() const { return count(); }
    bool empty() const noexcept { return value_.empty(); }

    bool hasPrefix(const BinaryDistinctString& prefix) const noexcept;
    bool hasSuffix(const BinaryDistinctString& suffix) const noexcept;
    // Full Unicode lower-case mapping (root locale).
    BinaryDistinctString lowercased() const;
    // Replaces every occurrence of `target` by `replacement`. The search
    // matches canonically equivalent spellings (é finds e + U+0301) and only
    // at character boundaries; an empty target changes nothing.
    BinaryDistinctString replacingOccurrences(const BinaryDistinctString& target,
                                              const BinaryDistinctString& replacement) const;

    // The characters in order, each with its own code units.
    std::vector<BinaryDistinctCharacter> characters() const;

    // Character positions. index(i, n) stops the program with "Index out of
    // bounds" unless 0 <= i + n <= count(); the limited form gives nothing
    // when i + n is greater than the limit.
    std::ptrdiff_t index(std::ptrdiff_t i, std::ptrdiff_t offsetBy) const;
    static std::optional<std::ptrdiff_t> index(std::ptrdiff_t i, std::ptrdiff_t offsetBy,
                                               std::ptrdiff_t limitedBy) noexcept;

    // The characters in [lower, upper) (positions count characters, as
    // count() does); bounds outside 0 ... count() stop the program.
    BinaryDistinctString slice(std::ptrdiff_t lower, std::ptrdiff_t upper) const;
    BinaryDistinctString slice(std::ptrdiff_t lower) const;

    // Consistent with ==: equal code units hash alike.
    std::size_t hash() const noexcept {
        return std::hash<std::u16string_view>{}(std::u16string_view(value_));
    }

    friend bool operator==(const BinaryDistinctString&, const BinaryDistinctString&) = default;
    // Lexicographic order of the code units as unsigned 16-bit numbers; a
    // proper prefix orders first. U+10000 (a surrogate pair) orders before
    // U+FFFF.
    friend std::strong_ordering operator<=>(const BinaryDistinctString& a,
                                            const BinaryDistinctString& b) noexcept {
        return a.value_.compare(b.value_) <=> 0;
    }
    friend BinaryDistinctString operator+(const BinaryDistinctString& a,
                                          const BinaryDistinctString& b) {
        return BinaryDistinctString(a.value_ + b.value_);
    }

private:
    std::u16string value_;
};

struct BinaryDistinctStringHash {
    std::size_t operator()(const BinaryDistinctString& s) const noexcept { return s.hash(); }
};

}  // namespace hub

template <>
struct std::hash<hub::BinaryDistinctString> {
    std::size_t operator()(const hub::BinaryDistinctString& s) const noexcept { return s.hash(); }
};

template <>
struct std::hash<hub::BinaryDistinctCharacter> {
    std::size_t operator()(const hub::BinaryDistinctCharacter& c) const noexcept {
        return c.hash();
    }
};
