#pragma once

// Splits text on added tokens (such as "<|endoftext|>" or "<|en|>").
//
// The split is the one of an alternation of the escaped token contents,
// longest content first (counting characters; a stable order, so contents of
// equal length keep the order of the file), each alternative optionally
// swallowing white space before it ("lstrip") and after it ("rstrip"): at the
// leftmost position where any alternative matches, the first matching
// alternative wins. The result is every non-empty stretch between matches
// and, for each match, the token's content without the swallowed blanks.
//
// Tokenizers carry over a thousand added tokens, which makes an alternation
// slow in a backtracking engine; this class finds the same matches with a
// prefix tree. referenceSplit() runs the alternation itself, for tests.
//
// Immutable after construction: any number of threads may split at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tokenizers/Regex.h"

namespace tokenizers {

class AddedTokenSplitter {
public:
    struct Entry {
        std::string content;
        bool lstrip = false;
        bool rstrip = false;
    };

    // Entries in the order of the file; an empty content never matches.
    explicit AddedTokenSplitter(std::vector<Entry> entries);

    bool empty() const noexcept { return alternatives_.empty(); }
    std::vector<std::string> split(std::string_view text) const;
    // The same sections as views into `text`.
    std::vector<std::string_view> sections(std::string_view text) const;

    // The same split through the regular-expression alternation.
    std::vector<std::string> referenceSplit(std::string_view text) const;
    // The alternation, in ICU syntax.
    std::string pattern() const;

private:
    struct Node {
        std::int32_t alternative = -1;  // index of the alternative ending here
        std::vector<std::pair<unsigned char, std::int32_t>> children;
    };
    struct Match {
        std::size_t begin;         // including swallowed blanks
        std::size_t end;
        std::size_t contentBegin;
        std::size_t contentEnd;
    };

    // `runEnd` carries the end of the white-space run last measured, so that
    // the positions inside one run share one measurement.
    std::optional<Match> matchAt(std::string_view text, std::size_t position, std::size_t& runEnd) const;
    // Calls visit(alternative, contentEnd) for every content that starts at
    // `position`.
    template <typename Visit>
    void contentsAt(std::string_view text, std::size_t position, Visit&& visit) const;
    std::int32_t child(std::int32_t node, unsigned char byte) const noexcept;

    std::vector<Entry> alternatives_;  // in matching order
    std::vector<Node> nodes_{Node{}};
    bool anyLstrip_ = false;
    // Whether a content begins with white space; if none does, an lstrip
    // content can only begin where a white-space run ends.
    bool anyContentStartsWithSpace_ = false;
    bool startsWith_[256] = {};
};

}  // namespace tokenizers
