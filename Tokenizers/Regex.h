#pragma once

// Regular expressions in ICU syntax (Unicode property classes such as \p{L},
// \uXXXX escapes, capture groups, look-ahead), over UTF-8 text.
//
// A Regex is immutable after compilation and may be used by several threads
// at once; every search makes its own matcher. Offsets are UTF-8 byte offsets.
//
// Patterns come from downloaded files, so their work is bounded: all the
// searches of one call (and, inside a RegexWorkScope, of every call the
// scope covers) share one allowance, a fixed part plus a part per unit of
// text searched. Work beyond it (a pattern that backtracks catastrophically,
// or one whose every search scans far ahead) throws TokenizerError (tooLong).

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tokenizers {

// A pattern that ICU does not accept.
class RegexSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const noexcept { return end - begin; }
    bool empty() const noexcept { return begin == end; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct RegexMatch {
    TextRange range;
    // Capture groups 1..n; absent for a group that did not take part.
    std::vector<std::optional<TextRange>> groups;
};

// While one lives on a thread, every search on that thread draws on one
// allowance: the fixed part once, and the part per unit of each text
// searched. A tokenizer opens one per encoded text, so that many searches
// over the pieces of one text cannot add up to more than the text warrants.
// Scopes nest; an inner one adds nothing.
class RegexWorkScope {
public:
    RegexWorkScope();
    ~RegexWorkScope();
    RegexWorkScope(const RegexWorkScope&) = delete;
    RegexWorkScope& operator=(const RegexWorkScope&) = delete;

private:
    bool outermost_;
};

class Regex {
public:
    // Compiles `pattern` with no options. Throws RegexSyntaxError.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const noexcept { return pattern_; }

    // The successive matches of a string search: each search covers only the
    // text from the search position to the end (as if that part were the
    // whole text, so anchors and look-around do not see before it); after a
    // match the search position moves to its end, or, for an empty match, one
    // character (grapheme cluster) past its start, so the scan always ends.
    // A pattern that cannot look before where a search starts is scanned in
    // one pass (the same matches, with all its work counted).
    std::vector<TextRange> searchRanges(std::string_view text) const;

    // Every match over the whole text, left to right, as one scan (after an
    // empty match the scan moves on by one scalar), with capture groups.
    std::vector<RegexMatch> allMatches(std::string_view text) const;

    // Every match over the whole text replaced by `replacementTemplate`, in
    // which "$n" stands for capture group n and a backslash escapes the next
    // character.
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

    // `text` with every character that has a meaning in patterns escaped.
    static std::string escape(std::string_view text);

private:
    struct Compiled;
    class Search;
    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace tokenizers
