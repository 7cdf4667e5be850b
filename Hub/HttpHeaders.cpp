/*
 * Implements the header container and the small parsers for header values. Fields live in one
 * vector in arrival order; add, set and remove all compare names through one case-insensitive
 * comparison, so a name is stored once however its case varies, while exactValue compares bytes.
 * addLine splits a received line into name and trimmed value and hands them to add, so repeated
 * names merge. The free parsers (status line, decimal sizes, Content-Range, Link) work on
 * string_views, keep no state and return an empty optional for anything they reject.
 */
#include "Hub/HttpHeaders.h"

#include <algorithm>
#include <charconv>

#include "platform/base/TextSplit.h"

namespace hub {
namespace {

// Equal only when the lengths match, then byte by byte after std::tolower; the cast to unsigned
// char keeps bytes above 0x7F from reaching tolower as negative values. Only ASCII letters are
// folded, so multi-byte letters must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The optional white space around a field value: only space and horizontal tab.
bool isOptionalWhitespace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimOptionalWhitespace(std::string_view text) {
    while (!text.empty() && isOptionalWhitespace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isOptionalWhitespace(text.back())) text.remove_suffix(1);
    return text;
}

// Header names must be tokens: printable ASCII other than the separators listed, so control
// characters, space, DEL and every byte above 0x7E fail.
bool isTokenChar(unsigned char c) {
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

// Trims the white space the link parser skips: spaces, tabs and the other
// space separators, but not line ends.
std::string_view trimSpaces(std::string_view text) {
    // Returns the byte length of the space character at the chosen end of t, or 0 when there is
    // none; the loops below strip that many bytes until 0 comes back.
    auto isSpace = [](std::string_view t, bool front) -> size_t {
        if (t.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(front ? t.front() : t.back());
        if (c == ' ' || c == '\t') return 1;
        // U+00A0 (C2 A0), U+1680 (E1 9A 80), U+2000..U+200A, U+202F, U+205F (E2 80/81 xx), U+3000 (E3 80 80)
        auto matches = [&](std::string_view seq) {
            return front ? t.substr(0, seq.size()) == seq
                         : (t.size() >= seq.size() && t.substr(t.size() - seq.size()) == seq);
        };
        if (matches("\xC2\xA0")) return 2;
        if (matches("\xE1\x9A\x80") || matches("\xE2\x80\xAF") || matches("\xE2\x81\x9F") ||
            matches("\xE3\x80\x80")) {
            return 3;
        }
        // Covers the run whose bytes share the E2 80 prefix by trying each last byte from 0x80 to
        // 0x8A.
        for (unsigned char last = 0x80; last <= 0x8A; ++last) {
            std::string seq = "\xE2\x80";
            seq += static_cast<char>(last);
            if (matches(seq)) return 3;
        }
        return 0;
    };
    while (size_t n = isSpace(text, true)) text.remove_prefix(n);
    while (size_t n = isSpace(text, false)) text.remove_suffix(n);
    return text;
}

}  // namespace

// Merges repeated names in place: add("Vary", "a") then add("vary", "b") leaves one field named
// "Vary" holding "a, b". The first spelling and the position of first arrival are kept.
void HttpHeaders::add(std::string name, std::string value) {
    for (auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name)) {
            field.second += ", ";
            field.second += value;
            return;
        }
    }
    fields_.emplace_back(std::move(name), std::move(value));
}

// Removing first and then appending moves the field to the end and gives it the new name's
// spelling.
void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    // Drops every matching field, not only the first; an absent name leaves the vector unchanged.
    std::erase_if(fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

// Since add and set keep at most one field per name ignoring case, the first match is the only
// one.
std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name)) return field.second;
    }
    return std::nullopt;
}

// Byte-for-byte name comparison: a field written as "etag" is not found by exactValue("Etag").
std::optional<std::string> HttpHeaders::exactValue(std::string_view name) const {
    for (const auto& field : fields_) {
        if (field.first == name) return field.second;
    }
    return std::nullopt;
}

// Trailing CR and LF are stripped first, so "Name: v\r\n" and "Name: v" read alike. A line
// starting with space or tab is a continuation and is refused rather than joined. Example:
// "Content-Length:  42 " gives the name "Content-Length" and the value "42"; "HTTP/1.1 200 OK" has
// no colon and gives false.
bool HttpHeaders::addLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || isOptionalWhitespace(line.front())) return false;
    auto colon = line.find(':');
    // A colon at position 0 would mean an empty name.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
        return false;
    }
    add(std::string(name), std::string(trimOptionalWhitespace(line.substr(colon + 1))));
    return true;
}

// Needs the "HTTP/" prefix, exactly three digits right after the first space, then the end of the
// line, a space or a line end. Example: in "HTTP/1.1 404 Not Found" the space is at 8, the digits
// are "404" and position 12 is a space, so the result is 404; "HTTP/1.1 4040" fails on its fourth
// digit.
std::optional<int> parseStatusLine(std::string_view line) {
    if (line.substr(0, 5) != "HTTP/") return std::nullopt;
    auto space = line.find(' ');
    // Fewer than three characters after the space cannot hold a status code.
    if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
    std::string_view digits = line.substr(space + 1, 3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r' && line[space + 4] != '\n') {
        return std::nullopt;
    }
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

// An empty text, a lone sign or any other character, spaces included, is refused. from_chars fails
// on values past the unsigned 64-bit range, so huge inputs give nothing rather than wrapping.
std::optional<int64_t> parseDecimalInt64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the most negative value fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        // Example: "-9223372036854775808" has a magnitude of kMax + 1 and maps straight to
        // INT64_MIN, because negating that magnitude as int64_t would overflow; one more is
        // refused.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    // Positive values stop at INT64_MAX: "9223372036854775808" is refused.
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// Splits the value at each comma, trims every piece and takes the first piece containing rel="R"
// or rel=R, then returns the text between its first '<' and its first '>'. Example: "<a>;
// rel=next" with relation "next" gives "a". A matching piece without a bracketed URL is passed
// over and the search goes on.
std::optional<std::string> linkUrl(std::string_view linkHeader, std::string_view relation) {
    std::string quoted = "rel=\"" + std::string(relation) + "\"";
    std::string bare = "rel=" + std::string(relation);
    for (const std::string_view piece : platform::splitText(linkHeader, ",")) {
        const std::string_view entry = trimSpaces(piece);
        if (!entry.empty() &&
            (entry.find(quoted) != std::string_view::npos || entry.find(bare) != std::string_view::npos)) {
            auto open = entry.find('<');
            auto close = entry.find('>');
            if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
                return std::string(entry.substr(open + 1, close - open - 1));
            }
        }
    }
    return std::nullopt;
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

namespace {

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Refuses a leading sign before delegating, so only bare digits pass; parseDecimalInt64 still caps
// the value at INT64_MAX.
std::optional<int64_t> parseUnsigned(std::string_view text) {
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    return parseDecimalInt64(text);
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
    value = trimBlanks(value);
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value = trimBlanks(value.substr(kUnit.size()));
    auto dash = value.find('-');
    auto slash = value.find('/');
    // The slash must come after the dash, so the first-last pair is cut off before the complete
    // length.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = parseUnsigned(value.substr(0, dash));
    auto last = parseUnsigned(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first > *last) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view complete = value.substr(slash + 1);
    if (complete != "*") {
        range.completeLength = parseUnsigned(complete);
        // A complete length that is neither "*" nor bare digits leaves completeLength empty and is
        // refused here as well.
        if (!range.completeLength || *last >= *range.completeLength) return std::nullopt;
    }
    return range;
}

}  // namespace hub
