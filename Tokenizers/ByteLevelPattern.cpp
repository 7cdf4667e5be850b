#include "Tokenizers/ByteLevelPattern.h"

#include <array>

#include <unicode/uchar.h>

#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

// The classes the pattern distinguishes: \p{L}, \p{N}, \s (White_Space)
// and everything else.
enum class Kind : unsigned char { letter, number, space, other };

Kind classify(char32_t scalar) noexcept {
    static const std::array<Kind, 128> ascii = [] {
        std::array<Kind, 128> table{};
        for (char32_t c = 0; c < 128; ++c) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                table[c] = Kind::letter;
            } else if (c >= '0' && c <= '9') {
                table[c] = Kind::number;
            } else if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
                table[c] = Kind::space;
            } else {
                table[c] = Kind::other;
            }
        }
        return table;
    }();
    if (scalar < 128) return ascii[scalar];
    const auto c = static_cast<UChar32>(scalar);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return Kind::space;
    const uint32_t mask = U_GET_GC_MASK(c);
    if ((mask & U_GC_L_MASK) != 0) return Kind::letter;
    if ((mask & U_GC_N_MASK) != 0) return Kind::number;
    return Kind::other;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::size_t size() const noexcept { return text_.size(); }

    // The kind and byte length of the scalar at `offset` (< size()).
    Kind kindAt(std::size_t offset, std::size_t& length) const noexcept {
        const auto byte = static_cast<unsigned char>(text_[offset]);
        if (byte < 0x80) {
            length = 1;
            return classify(byte);
        }
        return classify(unicode::decodeScalar(text_, offset, length));
    }

    // The end of the run of scalars of `kind` that starts at `offset`.
    std::size_t runEnd(std::size_t offset, Kind kind) const noexcept {
        while (offset < text_.size()) {
            std::size_t length = 0;
            if (kindAt(offset, length) != kind) break;
            offset += length;
        }
        return offset;
    }

    // The end of the match that starts at `p` (every position has one).
    std::size_t matchEnd(std::size_t p) const noexcept {
        if (const std::size_t end = contraction(p)) return end;
        std::size_t length = 0;
        const Kind kind = kindAt(p, length);
        // " ?" before a letter, number or other run.
        if (text_[p] == ' ' && p + 1 < text_.size()) {
            std::size_t nextLength = 0;
            const Kind next = kindAt(p + 1, nextLength);
            if (next != Kind::space) return runEnd(p + 1, next);
        }
        if (kind != Kind::space) return runEnd(p, kind);
        // \s+(?!\S): the white space up to, not including, the last blank
        // before a non-blank; else \s+.
        const std::size_t end = runEnd(p, Kind::space);
        if (end == text_.size()) return end;
        std::size_t last = p;
        for (std::size_t i = p; i < end;) {
            last = i;
            std::size_t l = 0;
            kindAt(i, l);
            i += l;
        }
        return last > p ? last : end;
    }

private:
    // 's 't 're 've 'm 'll 'd at `p`: the end, or 0.
    std::size_t contraction(std::size_t p) const noexcept {
        if (text_[p] != '\'' || p + 1 >= text_.size()) return 0;
        const char a = text_[p + 1];
        if (a == 's' || a == 't' || a == 'm' || a == 'd') return p + 2;
        if (p + 2 >= text_.size()) return 0;
        const char b = text_[p + 2];
        if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return p + 3;
        return 0;
    }

    std::string_view text_;
};

}  // namespace

std::vector<TextRange> byteLevelPatternRanges(std::string_view text) {
    std::vector<TextRange> ranges;
    ranges.reserve(text.size() / 4 + 1);
    const Scanner scanner(text);
    for (std::size_t p = 0; p < scanner.size();) {
        const std::size_t end = scanner.matchEnd(p);
        ranges.push_back({p, end});
        p = end;
    }
    return ranges;
}

std::size_t byteLevelPatternMatchEnd(std::string_view text, std::size_t start) {
    return Scanner(text).matchEnd(start);
}

}  // namespace tokenizers
