/*
 * Cuts and rewrites text around the matches of a literal or an expression. ranges() turns either
 * kind of pattern into a list of match ranges. Both split() overloads walk that list with a cut
 * position that only moves forward, copying the text between cuts into new strings.
 * replacingOccurrences() and splitKeepingGroups() do their own scans, the first with
 * string_view::find and the second with the expression's allMatches() and its capture groups.
 */
#include "Tokenizers/StringSplit.h"

namespace tokenizers {

namespace {

std::vector<TextRange> literalRanges(std::string_view text, std::string_view literal) {
    std::vector<TextRange> found;
    // An empty literal would match at every position, so it is given no ranges at all.
    if (literal.empty()) return found;
    for (std::size_t at = text.find(literal); at != std::string_view::npos;
         at = text.find(literal, at + literal.size())) {
        found.push_back({at, at + literal.size()});
    }
    return found;
}

}  // namespace

std::vector<TextRange> ranges(std::string_view text, SearchPattern pattern) {
    if (const auto* literal = std::get_if<std::string_view>(&pattern)) return literalRanges(text, *literal);
    return std::get<const Regex*>(pattern)->searchRanges(text);
}

std::vector<std::string> split(std::string_view text, SearchPattern pattern, bool includeSeparators) {
    std::vector<std::string> pieces;
    std::size_t pieceStart = 0;
    for (const TextRange& match : ranges(text, pattern)) {
        if (match.begin < pieceStart) continue;  // inside the previous separator
        if (pieceStart < match.begin) pieces.emplace_back(text.substr(pieceStart, match.begin - pieceStart));
        // Empty matches are never emitted as separators, so no empty pieces arise from them.
        if (includeSeparators && !match.empty()) pieces.emplace_back(text.substr(match.begin, match.size()));
        pieceStart = match.end;
    }
    if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::vector<std::string> split(std::string_view text, SearchPattern pattern, SplitDelimiterBehavior behavior) {
    switch (behavior) {
        case SplitDelimiterBehavior::dropped: return split(text, pattern, false);
        case SplitDelimiterBehavior::standalone: return split(text, pattern, true);
        case SplitDelimiterBehavior::mergedWithPrevious:
        case SplitDelimiterBehavior::mergedWithNext: break;
    }
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    // With pattern "-" over "a-b", mergedWithPrevious cuts at the match end 2, giving "a-" and
    // "b". mergedWithNext cuts at the match begin 1, giving "a" and "-b".
    const bool afterMatch = behavior == SplitDelimiterBehavior::mergedWithPrevious;
    std::size_t previousCut = 0;
    for (const TextRange& match : ranges(text, pattern)) {
        const std::size_t cut = afterMatch ? match.end : match.begin;
        if (cut == 0 || cut <= previousCut) continue;  // no empty pieces
        pieces.emplace_back(text.substr(previousCut, cut - previousCut));
        previousCut = cut;
    }
    // Adds the tail after the last cut, or the whole text when nothing cut it.
    if (previousCut < text.size()) pieces.emplace_back(text.substr(previousCut));
    return pieces;
}

std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
    // An empty target is treated as not found, so the text comes back unchanged.
    std::size_t at = target.empty() ? std::string_view::npos : text.find(target);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (; at != std::string_view::npos; at = text.find(target, start)) {
        out.append(text.substr(start, at - start));
        out.append(replacement);
        // start jumps past the matched target, so the next search cannot find an overlapping
        // occurrence.
        start = at + target.size();
    }
    out.append(text.substr(start));
    return out;
}

std::vector<std::string> splitKeepingGroups(std::string_view text, const Regex& expression) {
    const std::vector<RegexMatch> matches = expression.allMatches(text);
    // Unlike split(), an empty text with no match still gives one piece, the empty string.
    if (matches.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    std::size_t pieceStart = 0;
    for (const RegexMatch& match : matches) {
        if (pieceStart < match.range.begin) {
            pieces.emplace_back(text.substr(pieceStart, match.range.begin - pieceStart));
        }
        TextRange kept = match.range;
        // Groups are tried from the highest number down and the first one that took part wins.
        // When none took part, the whole match is kept.
        for (auto group = match.groups.rbegin(); group != match.groups.rend(); ++group) {
            if (*group) {
                kept = **group;
                break;
            }
        }
        pieces.emplace_back(text.substr(kept.begin, kept.size()));
        pieceStart = match.range.end;
    }
    if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

}  // namespace tokenizers
