/*
 * Parses JSON text into Config values with a recursive-descent Parser that moves one pointer
 * through the input. The Parser enforces JsonReader's limits on nesting depth, entries per
 * container, total values and total string characters. Size limits throw JsonTooLargeError, and
 * malformed text throws JsonReadError with its line, column and byte offset. Strings are decoded
 * to UTF-16, true and false become the integers 1 and 0, and numbers become 64-bit integers when
 * whole and in range, floats otherwise. Members and elements collect on two shared stacks until
 * their container closes. readFile reads the bytes with readWholeFile and then parses them.
 */
#include "Hub/JsonReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "Hub/LargeBlockAllocator.h"
#include "Hub/Utf16.h"
#include "platform/base/RegularFile.h"

namespace hub {

namespace {

std::string describePosition(const std::string& reason, std::size_t offset, std::size_t line,
                             std::size_t column) {
    return reason + " at line " + std::to_string(line) + ", column " + std::to_string(column) +
           " (byte offset " + std::to_string(offset) + ")";
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// parseHex4 reports as an invalid digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
        // Room for the members and elements of all open containers, sized
        // from the input so that the stacks rarely grow; memory is only
        // touched as it is used.
        const std::size_t guess = std::min<std::size_t>(text.size() / 16, std::size_t{1} << 18);
        // Example: a 1 MiB input reserves 1048576 / 16 = 65536 slots on each stack. Any input
        // reserves at most 2^18 slots.
        memberStack_.reserve(guess);
        elementStack_.reserve(guess);
    }

    Config parseDocument() {
        // A byte-order mark may open the document (not a string, so it is
        // no data of the configuration).
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        skipWhitespace();
        // parseValue reads *p_ without a bound check, so each of its callers first rules out the
        // end of input. Here, input that is only whitespace or a byte-order mark fails as empty.
        if (p_ == end_) fail("empty input: expected a JSON value");
        Config value = parseValue();
        skipWhitespace();
        // Anything after the first value except whitespace, such as a second value, fails the
        // whole document.
        if (p_ != end_) fail("unexpected content after the JSON value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { failAt(reason, p_); }

    [[noreturn]] void failAt(const std::string& reason, const char* at) const {
        // Line and column are computed only when an error is thrown, by scanning from the start of
        // the text, so the parse keeps no line counter.
        throw JsonReadError(reason, static_cast<std::size_t>(at - begin_), lineOf(at), columnOf(at));
    }

    // A container past the entry bound, or a document past a budget: the
    // text may be well formed, but it is more than a configuration can hold.
    [[noreturn]] void failTooLarge(const std::string& reason) const { failTooLargeAt(reason, p_); }
    [[noreturn]] void failTooLargeAt(const std::string& reason, const char* at) const {
        throw JsonTooLargeError(reason, static_cast<std::size_t>(at - begin_), lineOf(at), columnOf(at));
    }

    // Fails at the string that opens at `opening` when `more` characters on
    // top of those of the earlier strings would pass the document's budget.
    void checkCharacters(std::size_t more, const char* opening) const {
        // This is written as a subtraction from the budget so that adding more to characters_
        // cannot overflow. characters_ stays within the budget because each string passes this
        // check before its length is added.
        if (more > JsonReader::maxDocumentCharacters - characters_) {
            failTooLargeAt("a document with more than " + std::to_string(JsonReader::maxDocumentCharacters) +
                               " characters in its strings and keys",
                           opening);
        }
    }

    std::size_t lineOf(const char* at) const {
        // Lines count from 1 by the newlines before at.
        return static_cast<std::size_t>(std::count(begin_, at, '\n')) + 1;
    }
    std::size_t columnOf(const char* at) const {
        // Columns count bytes, not characters, from 1 after the last newline before at.
        const char* lineStart = at;
        while (lineStart > begin_ && lineStart[-1] != '\n') --lineStart;
        return static_cast<std::size_t>(at - lineStart) + 1;
    }

    // Only the four JSON whitespace characters are skipped. Anything else, such as a form feed, is
    // left for the caller to reject.
    void skipWhitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void expectLiteral(std::string_view literal) {
        // The whole literal must be present, so "tru" at the end of input or "trux" fails here. A
        // letter after a complete literal, as in "truex", is left to the caller, which then fails
        // on the unexpected character.
        if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
            std::memcmp(p_, literal.data(), literal.size()) != 0) {
            fail("invalid literal: expected " + std::string(literal));
        }
        p_ += literal.size();
    }

    Config parseValue() {
        // Counted before the value costs anything, so the value past the
        // budget is where the reading stops.
        if (++values_ > JsonReader::maxDocumentValues) {
            failTooLarge("a document with more than " + std::to_string(JsonReader::maxDocumentValues) + " values");
        }
        // *p_ is read unchecked because every caller has already excluded the end of input.
        switch (*p_) {
            case '{':
                return parseObject();
            case '[':
                return parseArray();
            case '"':
                return Config(parseString());
            case 't':
                expectLiteral("true");
                // true and false are stored as the integers 1 and 0, and null as a
                // default-constructed Config.
                return Config(std::int64_t{1});
            case 'f':
                expectLiteral("false");
                return Config(std::int64_t{0});
            case 'n':
                expectLiteral("null");
                return Config();
            default:
                if (*p_ == '-' || isDigit(*p_)) return parseNumber();
                fail("unexpected character: expected a JSON value");
        }
    }

    void enter() {
        // depth_ counts open containers, and the outermost is depth 1, so maxDepth levels of
        // nesting pass and one more fails. The check comes before any recursion, which keeps
        // recursion bounded. enter also steps over the opening bracket.
        if (++depth_ > JsonReader::maxDepth) {
            fail("nesting deeper than " + std::to_string(JsonReader::maxDepth) + " levels");
        }
        ++p_;
        skipWhitespace();
    }

    // Every empty object and array of a document shares one payload (a
    // Config never changes): `{}` costs no more than `0`.
    static Config emptyObject() {
        static const Config empty{Config::Dictionary{}};
        return empty;
    }
    static Config emptyArray() {
        static const Config empty{Config::Array{}};
        return empty;
    }

    // Members and elements of the open containers wait on two stacks shared
    // by all depths; a closing container moves its own range into a
    // container of the final size and pops it.
    Config parseObject() {
        enter();
        // base marks where this object's members start on the shared stack. Nested containers push
        // above it and pop back to their own base before this loop resumes.
        const std::size_t base = memberStack_.size();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            // The depth taken by enter is given back on both exits: here for the empty object, and
            // after the closing brace.
            return emptyObject();
        }
        while (true) {
            if (p_ == end_ || *p_ != '"') fail("expected a string key in object");
            BinaryDistinctString key = parseString();
            skipWhitespace();
            if (p_ == end_ || *p_ != ':') fail("expected ':' after object key");
            ++p_;
            skipWhitespace();
            if (p_ == end_) fail("unexpected end of input: expected a JSON value");
            Config value = parseValue();
            // The member is pushed before the count check, so the error reports the first member
            // past the bound.
            memberStack_.emplace_back(std::move(key), std::move(value));
            if (memberStack_.size() - base > JsonReader::maxContainerEntries) {
                failTooLarge("an object with more than " + std::to_string(JsonReader::maxContainerEntries) +
                             " members");
            }
            skipWhitespace();
            if (p_ == end_) fail("unexpected end of input: expected ',' or '}'");
            if (*p_ == ',') {
                ++p_;
                skipWhitespace();
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            fail("expected ',' or '}' after object member");
        }
        --depth_;
        Config::Dictionary entries;
        entries.reserve(memberStack_.size() - base);
        for (auto member = memberStack_.begin() + static_cast<std::ptrdiff_t>(base);
             member != memberStack_.end(); ++member) {
            // Members are inserted in document order with insert_or_assign, so a repeated key
            // keeps the value of its last occurrence.
            entries.insert_or_assign(std::move(member->first), std::move(member->second));
        }
        // This pops exactly this object's moved-from members and leaves the stack as the enclosing
        // container had it.
        memberStack_.resize(base);
        return Config(std::move(entries));
    }

    Config parseArray() {
        enter();
        // Arrays follow the same base-and-pop discipline as objects, on their own stack.
        const std::size_t base = elementStack_.size();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return emptyArray();
        }
        while (true) {
            if (p_ == end_) fail("unexpected end of input: expected a JSON value");
            Config element = parseValue();
            elementStack_.push_back(std::move(element));
            if (elementStack_.size() - base > JsonReader::maxContainerEntries) {
                failTooLarge("an array with more than " + std::to_string(JsonReader::maxContainerEntries) +
                             " elements");
            }
            skipWhitespace();
            if (p_ == end_) fail("unexpected end of input: expected ',' or ']'");
            if (*p_ == ',') {
                ++p_;
                skipWhitespace();
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                break;
            }
            fail("expected ',' or ']' after array element");
        }
        --depth_;
        const auto first = elementStack_.begin() + static_cast<std::ptrdiff_t>(base);
        // The elements are moved out in order into an Array of exactly their count.
        Config::Array elements(std::make_move_iterator(first),
                               std::make_move_iterator(elementStack_.end()));
        elementStack_.resize(base);
        return Config(std::move(elements));
    }

    // Reads four hex digits after "\u".
    char16_t parseHex4() {
        if (end_ - p_ < 4) fail("unexpected end of input in \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(p_[i]);
            if (digit < 0) failAt("invalid hexadecimal digit in \\u escape", p_ + i);
            value = value * 16 + static_cast<unsigned>(digit);
        }
        p_ += 4;
        // Four hex digits are at most 0xFFFF, which always fits one char16_t.
        return static_cast<char16_t>(value);
    }

    void parseEscape(std::u16string& out) {
        ++p_;  // the backslash
        if (p_ == end_) fail("unexpected end of input in escape");
        const char c = *p_++;
        switch (c) {
            case '"': out.push_back(u'"'); return;
            case '\\': out.push_back(u'\\'); return;
            case '/': out.push_back(u'/'); return;
            case 'b': out.push_back(u'\b'); return;
            case 'f': out.push_back(u'\f'); return;
            case 'n': out.push_back(u'\n'); return;
            case 'r': out.push_back(u'\r'); return;
            case 't': out.push_back(u'\t'); return;
            case 'u': break;
            default:
                // Steps back so the error points at the character after the backslash rather than
                // past it.
                --p_;
                fail("invalid escape sequence");
        }
        const char16_t unit = parseHex4();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate pairs only with a following \u low surrogate.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                const char* save = p_;
                p_ += 2;
                const char16_t low = parseHex4();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.push_back(unit);
                    out.push_back(low);
                    return;
                }
                // Not a low surrogate: rewinding lets parseString read this second escape again as
                // a character of its own.
                p_ = save;
            }
            out.push_back(u'\uFFFD');
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.push_back(u'\uFFFD');
        } else {
            out.push_back(unit);
        }
    }

    // Decodes one multi-byte UTF-8 sequence, rejecting overlong forms,
    // encoded surrogates and values above U+10FFFF.
    void parseMultiByte(std::u16string& out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const auto available = static_cast<std::size_t>(end_ - p_);
        const unsigned char lead = s[0];
        std::size_t length;
        char32_t scalar;
        // The second-byte range excludes forms the lead byte alone allows. After E0 it starts at
        // A0 (no overlong three-byte forms), and after ED it stops at 9F (no surrogates). After F0
        // it starts at 90 (no overlong four-byte forms), and after F4 it stops at 8F (nothing
        // above U+10FFFF).
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            fail("invalid UTF-8 in string");
        }
        if (available < length) fail("invalid UTF-8 in string: truncated sequence");
        if (s[1] < low || s[1] > high) fail("invalid UTF-8 in string");
        for (std::size_t i = 1; i < length; ++i) {
            if ((s[i] & 0xC0) != 0x80) fail("invalid UTF-8 in string");
            // Example: bytes C3 A9 give scalar 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
            scalar = (scalar << 6) | (s[i] & 0x3F);
        }
        appendCodePoint(out, scalar);
        p_ += length;
    }

    BinaryDistinctString parseString() {
        // The opening quote's position is kept so that budget and unterminated-string errors point
        // at the start of the string.
        const char* opening = p_;
        ++p_;  // the opening quote
        std::u16string out;
        while (true) {
            // Copy the longest run of plain ASCII at once.
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++p_;
            }
            // Counted before it is copied: text past the budget costs nothing.
            checkCharacters(out.size() + static_cast<std::size_t>(p_ - run), opening);
            // Each ASCII byte becomes one UTF-16 unit, so the run's byte length is its exact cost
            // in characters.
            out.append(run, p_);
            if (p_ == end_) failAt("unterminated string", opening);
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                // characters_ counts UTF-16 units, so a character outside the Basic Multilingual
                // Plane costs two.
                characters_ += out.size();
                return BinaryDistinctString(std::move(out));
            }
            if (c == '\\') {
                parseEscape(out);
            } else if (c < 0x20) {
                // A raw byte below 0x20, such as a literal newline, must be escaped inside a JSON
                // string.
                fail("unescaped control character in string");
            } else {
                parseMultiByte(out);
            }
        }
    }

    Config parseNumber() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !isDigit(*p_)) fail("invalid number: expected a digit");
        const char* intBegin = p_;
        // A lone 0 may start the integer part, so "0.5" and "0e3" pass but "01" fails.
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && isDigit(*p_)) fail("invalid number: leading zero");
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        const char* intEnd = p_;
        const char* fracBegin = p_;
        const char* fracEnd = p_;
        bool fraction = false;
        bool exponentPart = false;
        long long exponent = 0;
        if (p_ != end_ && *p_ == '.') {
            fraction = true;
            ++p_;
            fracBegin = p_;
            if (p_ == end_ || !isDigit(*p_)) fail("invalid number: expected a digit after '.'");
            while (p_ != end_ && isDigit(*p_)) ++p_;
            fracEnd = p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            exponentPart = true;
            ++p_;
            bool negativeExponent = false;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negativeExponent = *p_++ == '-';
            if (p_ == end_ || !isDigit(*p_)) fail("invalid number: expected a digit in exponent");
            while (p_ != end_ && isDigit(*p_)) {
                // Clamp: anything this large is beyond every range anyway.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            if (negativeExponent) exponent = -exponent;
        }
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));

        // Without a '.' or an exponent, the text is tried as an int64 first. A value out of that
        // range, such as 9223372036854775808, falls back to a float.
        if (!fraction && !exponentPart) {
            std::int64_t value = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error == std::errc() && end == text.data() + text.size()) return Config(value);
            return Config(parseFloat(text, exponent, intBegin, intEnd, fracBegin, fracEnd));
        }
        // With a fraction or exponent, a number that is still whole, such as 1.0, 2.50e1 or 1e3,
        // stays an integer. Only a fractional or too-large value becomes a float.
        if (auto whole = wholeValue(negative, exponent, intBegin, intEnd, fracBegin, fracEnd)) {
            return Config(*whole);
        }
        return Config(parseFloat(text, exponent, intBegin, intEnd, fracBegin, fracEnd));
    }

    // The value as a signed 64-bit integer when the decimal number
    // digits x 10^exponent is a whole number within range.
    static std::optional<std::int64_t> wholeValue(bool negative, long long exponent,
                                                  const char* intBegin, const char* intEnd,
                                                  const char* fracBegin, const char* fracEnd) {
        std::string digits(intBegin, intEnd);
        digits.append(fracBegin, fracEnd);
        // Example: "12.50e2" gives digits "1250" and scale 2 - 2 = 0. Trimming the trailing zero
        // leaves "125" with scale 1, and the result is 1250.
        long long scale = exponent - static_cast<long long>(fracEnd - fracBegin);
        const std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return std::int64_t{0};  // 0, -0.0, 0e5
        digits.erase(0, first);
        const std::size_t last = digits.find_last_not_of('0');
        scale += static_cast<long long>(digits.size() - 1 - last);
        digits.erase(last + 1);
        if (scale < 0) return std::nullopt;  // a fractional part remains
        // Up to 19 digits always fit in uint64, and the limit check below decides whether they fit
        // in int64.
        if (static_cast<long long>(digits.size()) + scale > 19) return std::nullopt;
        std::uint64_t magnitude = 0;
        for (char d : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(d - '0');
        for (long long i = 0; i < scale; ++i) {
            if (magnitude > std::numeric_limits<std::uint64_t>::max() / 10) return std::nullopt;
            magnitude *= 10;
        }
        // A negative value may reach 2^63, one past the positive maximum, so -9223372036854775808
        // is whole. Negating in unsigned arithmetic avoids a signed overflow.
        const std::uint64_t limit =
            negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                     : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (magnitude > limit) return std::nullopt;
        if (negative) return static_cast<std::int64_t>(0 - magnitude);
        return static_cast<std::int64_t>(magnitude);
    }

    // Rounds the decimal text once to the nearest float; outside the float
    // range an infinity or a zero of the number's sign.
    static float parseFloat(std::string_view text, long long exponent, const char* intBegin,
                            const char* intEnd, const char* fracBegin, const char* fracEnd) {
        float value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // This is the normal path: std::from_chars rounds to the nearest float. The code below
        // runs only when it reports an error.
        if (error == std::errc()) return value;
        const bool negative = text.front() == '-';
        // Out of range: decide by the position of the first significant digit.
        long long magnitude = exponent;
        const std::string_view integer(intBegin, static_cast<std::size_t>(intEnd - intBegin));
        const std::string_view fractionDigits(fracBegin,
                                              static_cast<std::size_t>(fracEnd - fracBegin));
        if (const std::size_t nonZero = integer.find_first_not_of('0');
            nonZero != std::string_view::npos) {
            magnitude += static_cast<long long>(integer.size() - nonZero);
        } else {
            const std::size_t leading = fractionDigits.find_first_not_of('0');
            magnitude -= static_cast<long long>(leading == std::string_view::npos ? 0 : leading);
        }
        const float limit = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return negative ? -limit : limit;
    }

    // The start of the text, kept only to compute offsets, lines and columns for errors.
    const char* begin_;
    const char* p_;
    const char* end_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;      // read so far, containers and members' values included
    std::size_t characters_ = 0;  // UTF-16 code units of the strings and keys read so far
    // Key and value pairs of every open object, waiting for their object to close.
    std::vector<std::pair<BinaryDistinctString, Config>,
                LargeBlockAllocator<std::pair<BinaryDistinctString, Config>>>
        memberStack_;
    std::vector<Config, LargeBlockAllocator<Config>> elementStack_;
};

}  // namespace

// what() carries the positioned message, while the bare reason and the position are kept in their
// own fields as well.
JsonReadError::JsonReadError(std::string reason, std::size_t offset, std::size_t line,
                             std::size_t column)
    : std::runtime_error(describePosition(reason, offset, line, column)),
      reason_(std::move(reason)),
      offset_(offset),
      line_(line),
      column_(column) {}

// A fresh Parser per call, so depth, counts and budgets start at zero for each document.
Config JsonReader::read(std::string_view text) { return Parser(text).parseDocument(); }

namespace {

// Reads a whole regular file into `bytes` (a std::string or a char vector).
// Nothing else is read: a FIFO (also one whose writer never writes), a
// terminal or a device such as /dev/zero would block the reading or never
// end, and a folder is no file. They fail at once, unopened or opened
// without blocking.
template <typename Buffer>
void readWholeFile(const std::filesystem::path& path, Buffer& bytes, size_t maxBytes, platform::Links links) {
    auto failure = [&](const char* what, int code) {
        throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
    };
    platform::FileRead why;
    const int fd = platform::openRegularFile(path, links, why);
    if (fd < 0) {
        // A path that exists but is no regular file fails with EINVAL and kNotRegularFile as its
        // text, and a missing file fails with ENOENT. Any other open failure carries the error
        // that was reported.
        if (why.outcome == platform::FileRead::Outcome::notRegular) failure(JsonReader::kNotRegularFile, EINVAL);
        failure("cannot read file", why.outcome == platform::FileRead::Outcome::missing ? ENOENT : why.error);
    }
    // Closes the descriptor on every exit, including each throw below.
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) failure("cannot read file", errno);
    // A file whose stated size is already past the cap fails before any buffer is allocated.
    if (static_cast<uint64_t>(info.st_size) > maxBytes) failure("cannot read file", EFBIG);
    // One byte more than the size, so that the end of the file shows without
    // growing the buffer.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    // Example: a file that fstat reports as 10 bytes gets an 11-byte buffer. A read of 10 bytes,
    // then a read of 0, ends the loop with filled at 10.
    std::size_t filled = 0;
    while (true) {
        // The buffer grows by 64 KiB only when the file turns out longer than fstat reported.
        if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            failure("cannot read file", errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled > maxBytes) failure("cannot read file", EFBIG);  // a file that grew
    }
    // Drops the spare byte and any unused growth.
    bytes.resize(filled);
}

}  // namespace

// The caller chooses the size cap here, unlike readFile.
std::string JsonReader::readFileBytes(const std::filesystem::path& path, size_t maxBytes, platform::Links links) {
    std::string bytes;
    readWholeFile(path, bytes, maxBytes, links);
    return bytes;
}

Config JsonReader::readFile(const std::filesystem::path& path, platform::Links links) {
    std::vector<char, LargeBlockAllocator<char>> bytes;
    readWholeFile(path, bytes, kMaxFileBytes, links);
    // The parsed Config holds its own decoded strings and numbers, so the byte buffer can be freed
    // once read returns.
    return read(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace hub
