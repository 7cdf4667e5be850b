#include "Tokenizers/Regex.h"

#include <algorithm>

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"
#include "platform/base/Precondition.h"

namespace tokenizers {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A UTF-8 text prepared for ICU: its UTF-16 form and, for every UTF-16
// offset, the UTF-8 offset of the same position.
class PreparedText {
public:
    explicit PreparedText(std::string_view text) {
        utf16_ = icu::UnicodeString(static_cast<int32_t>(text.size()), 0, 0);
        toUtf8_.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 0;
            const char32_t scalar = unicode::decodeScalar(text, i, length);
            toUtf8_.push_back(static_cast<uint32_t>(i));
            if (scalar >= 0x10000) toUtf8_.push_back(static_cast<uint32_t>(i));
            utf16_.append(static_cast<UChar32>(scalar));
            i += length;
        }
        toUtf8_.push_back(static_cast<uint32_t>(text.size()));
    }

    const icu::UnicodeString& utf16() const noexcept { return utf16_; }
    std::size_t utf8Offset(int64_t utf16Offset) const noexcept {
        return toUtf8_[static_cast<std::size_t>(utf16Offset)];
    }
    // The UTF-16 offset of a UTF-8 offset that lies on a scalar boundary.
    int64_t utf16Offset(std::size_t utf8Offset, int64_t hint) const noexcept {
        int64_t i = hint;
        while (i < static_cast<int64_t>(toUtf8_.size()) - 1 && toUtf8_[static_cast<std::size_t>(i)] < utf8Offset) ++i;
        return i;
    }

private:
    icu::UnicodeString utf16_;
    std::vector<uint32_t> toUtf8_;
};

// The matcher's time limit, in its units of ten thousand steps: a fixed
// allowance plus one unit per UTF-16 unit of the text, so that every linear or
// near-linear pattern finishes far inside it while a pattern that backtracks
// exponentially ("(a+)+b") stops within milliseconds on short text and within
// a time proportional to the text on long text.
int32_t timeLimitFor(const icu::UnicodeString& text) {
    constexpr int64_t fixedUnits = 200;
    constexpr int64_t largest = 1'000'000'000;
    return static_cast<int32_t>(std::min<int64_t>(fixedUnits + text.length(), largest));
}

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern,
                                               const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    VELMORAND_PRECONDITION(U_SUCCESS(status) && matcher, "cannot create a regular-expression matcher");
    matcher->setTimeLimit(timeLimitFor(text), status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "cannot set the time limit of a regular-expression matcher");
    return matcher;
}

// A failed search: the time limit ran out (the pattern backtracks beyond any
// reasonable cost on this text) or the matcher ran out of its stack.
void checkStatus(UErrorCode status, const std::string& pattern) {
    if (U_SUCCESS(status)) return;
    constexpr std::size_t shown = 80;
    const std::string name = pattern.size() > shown ? pattern.substr(0, shown) + "..." : pattern;
    if (status == U_REGEX_TIME_OUT) {
        throw TokenizerError::tooLong("matching the regular expression " + name + " exceeded its time limit");
    }
    throw TokenizerError::tooLong("matching the regular expression " + name + " failed: " + u_errorName(status));
}

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_->pattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(pattern_.data(),
                                                                                 static_cast<int32_t>(pattern_.size()))),
                                   0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) {
        throw RegexSyntaxError("cannot compile regular expression " + pattern_ + ": " + u_errorName(status));
    }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<TextRange> Regex::searchRanges(std::string_view text) const {
    std::vector<TextRange> ranges;
    PreparedText prepared(text);
    auto matcher = makeMatcher(*compiled_->pattern, prepared.utf16());
    const int64_t length = prepared.utf16().length();
    int64_t position = 0;
    // Every round moves the position forward or ends the scan.
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        matcher->region(position, length, status);
        checkStatus(status, pattern_);
        const bool found = matcher->find(status);
        checkStatus(status, pattern_);
        if (!found) break;
        const int64_t start = matcher->start64(status);
        const int64_t end = matcher->end64(status);
        const TextRange range{prepared.utf8Offset(start), prepared.utf8Offset(end)};
        ranges.push_back(range);
        if (end > start) {
            position = end;
        } else if (start >= length) {
            break;
        } else {
            const std::size_t next = range.begin + unicode::characterLength(text, range.begin);
            position = prepared.utf16Offset(next, start + 1);
        }
    }
    return ranges;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    PreparedText prepared(text);
    auto matcher = makeMatcher(*compiled_->pattern, prepared.utf16());
    std::vector<RegexMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groupCount = matcher->groupCount();
    for (;;) {
        const bool found = matcher->find(status);
        checkStatus(status, pattern_);
        if (!found) break;
        RegexMatch match;
        match.range = {prepared.utf8Offset(matcher->start64(status)), prepared.utf8Offset(matcher->end64(status))};
        for (int32_t g = 1; g <= groupCount; ++g) {
            const int64_t start = matcher->start64(g, status);
            if (start < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.push_back(
                    TextRange{prepared.utf8Offset(start), prepared.utf8Offset(matcher->end64(g, status))});
            }
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    PreparedText prepared(text);
    auto matcher = makeMatcher(*compiled_->pattern, prepared.utf16());
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString replaced = matcher->replaceAll(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size()))),
        status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_STOPPED_BY_CALLER) {
        checkStatus(status, pattern_);
    }
    if (U_FAILURE(status)) {
        // A template that names a group the pattern lacks: nothing replaced.
        return std::string(text);
    }
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

std::string Regex::escape(std::string_view text) {
    // Quote everything that is not a letter or digit; ICU accepts a
    // backslash before any non-alphanumeric character as a literal.
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (u < 0x20 || u == 0x7F) {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x{";
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
            out.push_back('}');
            continue;
        }
        if (u < 0x80 && !alnum) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace tokenizers
