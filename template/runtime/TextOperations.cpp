/*
 * Unicode-aware text helpers for the filters. Trimming and empty-pattern replacement walk the text
 * one character at a time through the byte offsets characterStarts returns. replace checks each
 * growth against the build-size limit before appending. Prefix and suffix tests compare canonical
 * compositions unless both sides are ASCII.
 */
#include "template/runtime/TextOperations.h"

#include <algorithm>

#include "template/front/CanonicalText.h"
#include "template/front/Characters.h"
#include "platform/base/TextSplit.h"
#include "template/runtime/RenderLimits.h"

namespace jinja::text {

namespace {

// Returns character i as a view into text; i must be below starts.size() - 1.
std::string_view characterAt(std::string_view text, const std::vector<std::uint32_t>& starts,
                             std::size_t i) {
    return text.substr(starts[i], starts[i + 1] - starts[i]);
}

}  // namespace

std::string_view trimWhitespace(std::string_view text, bool leading, bool trailing) {
    const auto starts = characterStarts(text);
    std::size_t first = 0;
    // first and last are character indices, with last exclusive. The loops meet rather than cross,
    // so an all-white-space text trims to an empty view. The result views text, so text must
    // outlive it.
    std::size_t last = starts.size() - 1;
    if (leading) {
        while (first < last && isWhitespace(firstCodePoint(characterAt(text, starts, first)))) ++first;
    }
    if (trailing) {
        while (last > first && isWhitespace(firstCodePoint(characterAt(text, starts, last - 1)))) --last;
    }
    return text.substr(starts[first], starts[last] - starts[first]);
}

std::string trimCharacters(std::string_view text, std::string_view set, bool leading,
                           bool trailing) {
    const auto starts = characterStarts(text);
    const auto setStarts = characterStarts(set);
    const auto inSet = [&](std::string_view c) {
        for (std::size_t k = 0; k + 1 < setStarts.size(); ++k) {
            // Set members match a character by canonical equivalence: trimCharacters("xxhixx",
            // "x", true, true) gives "hi".
            if (canonicallyEquivalent(c, characterAt(set, setStarts, k))) return true;
        }
        return false;
    };
    std::size_t first = 0;
    std::size_t last = starts.size() - 1;
    if (leading) {
        while (first < last && inSet(characterAt(text, starts, first))) ++first;
    }
    if (trailing) {
        while (last > first && inSet(characterAt(text, starts, last - 1))) --last;
    }
    return std::string(text.substr(starts[first], starts[last] - starts[first]));
}

std::vector<std::string> split(std::string_view text, std::string_view separator,
                               std::optional<std::int64_t> limit) {
    // No separator, or no cut allowed (a negative limit allows none either):
    // the text is the one piece.
    if (separator.empty() || (limit && *limit <= 0)) return {std::string(text)};
    std::vector<std::string> pieces;
    // The limit becomes the number of cuts splitText may make.
    const auto cuts = limit ? std::optional<std::size_t>(static_cast<std::size_t>(*limit)) : std::nullopt;
    for (const std::string_view piece : platform::splitText(text, separator, cuts)) pieces.emplace_back(piece);
    return pieces;
}

std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    for (const std::string_view piece : platform::splitText(text, " ")) {
        // Only the plain space separates, and empty pieces are dropped: " a  b " gives "a" and
        // "b", while a tab stays inside its piece.
        if (!piece.empty()) pieces.emplace_back(piece);
    }
    return pieces;
}

std::string replace(std::string_view text, std::string_view old, std::string_view replacement,
                    std::optional<std::int64_t> limit) {
    std::string result;
    std::int64_t made = 0;
    const auto allowed = [&] { return !limit || made < *limit; };
    // An empty old inserts the replacement before the first character and after each one: "ab"
    // with "-" gives "-a-b-", or "-a-b" with a limit of 2.
    if (old.empty()) {
        const auto starts = characterStarts(text);
        if (allowed()) {
            result.append(replacement);
            ++made;
        }
        for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
            result.append(characterAt(text, starts, i));
            if (allowed()) {
                checkBuiltSize(result.size() + replacement.size());
                result.append(replacement);
                ++made;
            }
        }
        return result;
    }
    std::size_t from = 0;
    while (allowed()) {
        const std::size_t at = text.find(old, from);
        if (at == std::string_view::npos) break;
        // Each growth is checked before appending, so an oversized result raises before it is
        // built.
        checkBuiltSize(result.size() + (at - from) + replacement.size());
        result.append(text.substr(from, at - from));
        result.append(replacement);
        from = at + old.size();
        ++made;
    }
    checkBuiltSize(result.size() + text.size() - from);
    result.append(text.substr(from));
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
    // Outside ASCII, both sides are put in canonical composed form first, so equivalent spellings
    // of the same characters match.
    return canonicalComposition(text).starts_with(canonicalComposition(prefix));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    if (isAscii(text) && isAscii(suffix)) return text.ends_with(suffix);
    return canonicalComposition(text).ends_with(canonicalComposition(suffix));
}

}  // namespace jinja::text
