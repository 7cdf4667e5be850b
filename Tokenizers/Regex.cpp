#include "Tokenizers/Regex.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"
#include "platform/base/Precondition.h"

namespace tokenizers {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Whether the pattern may look before the position a search starts at
    // (look-behind, start anchors, word boundaries); judged conservatively.
    bool looksBehind = true;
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

// Work is counted in the matcher's ticks (about ten thousand backtracking
// steps each; the matcher reports one through its callback when it has a
// time limit), in eighths. The allowance is 200 ticks plus a quarter of a
// tick per UTF-16 unit searched: the patterns of real tokenizers take about
// three steps per unit, a thousandth of the allowance, while a pattern that
// backtracks exponentially ("(a+)+b"), or one whose every search scans far
// ahead ("a(?=a*$)"), stops after a time proportional to the text.
constexpr std::int64_t kEighthsPerTick = 8;
constexpr std::int64_t kFixedAllowance = 200 * kEighthsPerTick;
constexpr std::int64_t kAllowancePerUnit = 2;
// Restarting the matcher at a new position forgets up to a tick of counted
// work; each restart is charged an eighth of a tick for it.
constexpr std::int64_t kRestartCharge = 1;

struct WorkBudget {
    std::int64_t allowance = kFixedAllowance;
    std::int64_t spent = 0;
};

// The budget of the thread's outermost RegexWorkScope, while one lives.
thread_local std::optional<WorkBudget> scopeBudget;

UBool U_CALLCONV onMatcherTick(const void* context, int32_t) {
    auto* budget = static_cast<WorkBudget*>(const_cast<void*>(context));
    budget->spent += kEighthsPerTick;
    return budget->spent <= budget->allowance;
}

// Whether a pattern may look before the position its search starts at:
// look-behind ("(?<", which also catches named groups), "^" anywhere but at
// the head of a class, "\A", "\G", "\b", "\B", and quoted text "\Q" (which
// is not read further). Anything unclear counts as looking behind.
bool mayLookBehind(std::string_view pattern) {
    bool classHead = false;  // just after an unescaped "["
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool negation = classHead && c == '^';
        classHead = c == '[';
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return true;
            const char next = pattern[++i];
            if (next == 'A' || next == 'G' || next == 'b' || next == 'B' || next == 'Q') return true;
            continue;
        }
        if (c == '^' && !negation) return true;
        if (c == '(' && pattern.substr(i).starts_with("(?<")) return true;
    }
    return false;
}

// A failed search: the time limit ran out (the pattern backtracks beyond any
// reasonable cost on this text) or the matcher ran out of its stack.
void checkStatus(UErrorCode status, const std::string& pattern) {
    if (U_SUCCESS(status)) return;
    constexpr std::size_t shown = 80;
    const std::string name = pattern.size() > shown ? pattern.substr(0, shown) + "..." : pattern;
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) {
        throw TokenizerError::tooLong("matching the regular expression " + name + " exceeded its time limit");
    }
    throw TokenizerError::tooLong("matching the regular expression " + name + " failed: " + u_errorName(status));
}

}  // namespace

RegexWorkScope::RegexWorkScope() : outermost_(!scopeBudget) {
    if (outermost_) scopeBudget.emplace();
}

RegexWorkScope::~RegexWorkScope() {
    if (outermost_) scopeBudget.reset();
}

// One call's matcher over its prepared text, drawing on the thread's scope
// budget or on one of its own.
class Regex::Search {
public:
    Search(const Regex& regex, std::string_view text)
        : regex_(regex), prepared_(text), budget_(scopeBudget ? &*scopeBudget : &ownBudget_) {
        budget_->allowance += kAllowancePerUnit * prepared_.utf16().length();
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(regex.compiled_->pattern->matcher(prepared_.utf16(), status));
        VELMORAND_PRECONDITION(U_SUCCESS(status) && matcher_, "cannot create a regular-expression matcher");
        // The limit itself never runs out; it makes the matcher count ticks.
        matcher_->setTimeLimit(std::numeric_limits<int32_t>::max(), status);
        matcher_->setMatchCallback(onMatcherTick, budget_, status);
        VELMORAND_PRECONDITION(U_SUCCESS(status), "cannot set the work limit of a regular-expression matcher");
    }

    const PreparedText& prepared() const noexcept { return prepared_; }
    icu::RegexMatcher& matcher() noexcept { return *matcher_; }

    // The next match from where the matcher stands.
    bool find() {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        check(status);
        return found;
    }

    // Searches on from `position` as if the text began there.
    void restartAt(int64_t position) {
        budget_->spent += kRestartCharge;
        UErrorCode status = budget_->spent <= budget_->allowance ? U_ZERO_ERROR : U_REGEX_STOPPED_BY_CALLER;
        check(status);
        matcher_->region(position, prepared_.utf16().length(), status);
        check(status);
    }

    void check(UErrorCode status) const { checkStatus(status, regex_.pattern_); }

private:
    const Regex& regex_;
    PreparedText prepared_;
    WorkBudget ownBudget_;
    WorkBudget* budget_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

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
    compiled_->looksBehind = mayLookBehind(pattern_);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<TextRange> Regex::searchRanges(std::string_view text) const {
    std::vector<TextRange> ranges;
    Search search(*this, text);
    const PreparedText& prepared = search.prepared();
    icu::RegexMatcher& matcher = search.matcher();
    const int64_t length = prepared.utf16().length();
    // Where the next search starts when the matcher would not start there
    // itself: after an empty match, or after any match of a pattern that
    // could see the text before the position.
    std::optional<int64_t> restart;
    for (;;) {
        if (restart) search.restartAt(*restart);
        if (!search.find()) break;
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = matcher.start64(status);
        const int64_t end = matcher.end64(status);
        search.check(status);
        const TextRange range{prepared.utf8Offset(start), prepared.utf8Offset(end)};
        ranges.push_back(range);
        if (end > start) {
            restart = compiled_->looksBehind ? std::optional<int64_t>(end) : std::nullopt;
        } else if (start >= length) {
            break;
        } else {
            const std::size_t next = range.begin + unicode::characterLength(text, range.begin);
            restart = prepared.utf16Offset(next, start + 1);
        }
    }
    return ranges;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    Search search(*this, text);
    const PreparedText& prepared = search.prepared();
    icu::RegexMatcher& matcher = search.matcher();
    std::vector<RegexMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groupCount = matcher.groupCount();
    while (search.find()) {
        RegexMatch match;
        match.range = {prepared.utf8Offset(matcher.start64(status)), prepared.utf8Offset(matcher.end64(status))};
        for (int32_t g = 1; g <= groupCount; ++g) {
            const int64_t start = matcher.start64(g, status);
            if (start < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.push_back(
                    TextRange{prepared.utf8Offset(start), prepared.utf8Offset(matcher.end64(g, status))});
            }
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    Search search(*this, text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString replaced = search.matcher().replaceAll(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size()))),
        status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_STOPPED_BY_CALLER) {
        search.check(status);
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
