/*
 * Builds a byte-level prefix tree over the added-token contents and walks it to split text the way
 * the lstrip/rstrip alternation would. The constructor sorts contents longest first, so an
 * alternative's index is its priority, and it marks each content's last node with that index.
 * sections() scans the text scalar by scalar and asks matchAt() for the best match at each
 * position. matchAt() uses contentsAt() to walk the tree from the position itself and, for lstrip
 * alternatives, from later offsets inside the white space there. pattern() and referenceSplit()
 * build and run the equivalent regular expression instead.
 */
#include "Tokenizers/AddedTokenSplitter.h"

#include <algorithm>

#include "Tokenizers/StringSplit.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

// The byte length of the white space (\s: the White_Space property) at
// `position`, 0 when there is none.
std::size_t whiteSpaceRun(std::string_view text, std::size_t position) {
    // Decodes one scalar at a time and stops at the first one that is not white space, or at the
    // end of the text; decodeScalar reports each scalar's byte length through `length`.
    std::size_t end = position;
    while (end < text.size()) {
        std::size_t length = 0;
        if (!unicode::isWhiteSpace(unicode::decodeScalar(text, end, length))) break;
        end += length;
    }
    return end - position;
}

}  // namespace

AddedTokenSplitter::AddedTokenSplitter(std::vector<Entry> entries) {
    // Empty contents are dropped before sorting, so every remaining content has a first byte and
    // content[0] below is always valid.
    std::erase_if(entries, [](const Entry& e) { return e.content.empty(); });
    std::vector<std::size_t> lengths;
    lengths.reserve(entries.size());
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        lengths.push_back(unicode::characterCount(entries[i].content));
    }
    // Indices are sorted by character count, not byte length, and the sort is stable, so equal
    // lengths keep file order: "<a>" (3), "<|en|>" (6), "<b>" (3) become the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    for (const std::size_t i : order) alternatives_.push_back(entries[i]);

    for (std::size_t a = 0; a < alternatives_.size(); ++a) {
        const Entry& entry = alternatives_[a];
        anyLstrip_ = anyLstrip_ || entry.lstrip;
        std::size_t firstLength = 0;
        // Only each content's first scalar is checked; one content that starts with white space is
        // enough to make matchAt try every offset inside a run.
        anyContentStartsWithSpace_ = anyContentStartsWithSpace_ ||
                                     unicode::isWhiteSpace(unicode::decodeScalar(entry.content, 0, firstLength));
        startsWith_[static_cast<unsigned char>(entry.content[0])] = true;
        std::int32_t node = 0;
        for (const char c : entry.content) {
            const auto byte = static_cast<unsigned char>(c);
            std::int32_t next = child(node, byte);
            if (next < 0) {
                next = static_cast<std::int32_t>(nodes_.size());
                nodes_.emplace_back();
                auto& children = nodes_[static_cast<std::size_t>(node)].children;
                // Children stay sorted by byte so that child() can find an edge by binary search.
                children.insert(std::lower_bound(children.begin(), children.end(), byte,
                                                 [](const auto& ch, unsigned char b) { return ch.first < b; }),
                                {byte, next});
            }
            node = next;
        }
        // Of two equal contents the earlier alternative always wins.
        Node& end = nodes_[static_cast<std::size_t>(node)];
        // Alternatives are numbered after sorting, so a later duplicate stays in alternatives_ and
        // in pattern() but the tree never reports it.
        if (end.alternative < 0) end.alternative = static_cast<std::int32_t>(a);
    }
}

std::int32_t AddedTokenSplitter::child(std::int32_t node, unsigned char byte) const noexcept {
    const auto& children = nodes_[static_cast<std::size_t>(node)].children;
    const auto found = std::lower_bound(children.begin(), children.end(), byte,
                                        [](const auto& ch, unsigned char b) { return ch.first < b; });
    // Returns -1 when the node has no edge for this byte, which ends the walk in contentsAt.
    return found != children.end() && found->first == byte ? found->second : -1;
}

template <typename Visit>
void AddedTokenSplitter::contentsAt(std::string_view text, std::size_t position, Visit&& visit) const {
    // Contents are reported in order of increasing end, since each step consumes one more byte;
    // the walk stops at the first byte with no edge or at the end of the text.
    std::int32_t node = 0;
    for (std::size_t i = position; i < text.size(); ++i) {
        node = child(node, static_cast<unsigned char>(text[i]));
        if (node < 0) return;
        const std::int32_t alternative = nodes_[static_cast<std::size_t>(node)].alternative;
        if (alternative >= 0) visit(alternative, i + 1);
    }
}

std::optional<AddedTokenSplitter::Match> AddedTokenSplitter::matchAt(std::string_view text, std::size_t position,
                                                                     std::size_t& runEnd) const {
    // The lowest-numbered alternative that matches here, and where its
    // content lies.
    std::int32_t best = -1;
    std::size_t contentBegin = 0;
    std::size_t contentEnd = 0;
    // startsWith_ rules out most positions with one table lookup before any tree walk.
    if (startsWith_[static_cast<unsigned char>(text[position])]) {
        contentsAt(text, position, [&](std::int32_t alternative, std::size_t end) {
            if (best < 0 || alternative < best) {
                best = alternative;
                contentBegin = position;
                contentEnd = end;
            }
        });
    }
    if (anyLstrip_) {
        // An lstrip alternative matches here when its content follows some
        // of the white space at this position; "\s*" is greedy, so the
        // longest such stretch of white space is taken.
        if (position >= runEnd) runEnd = position + whiteSpaceRun(text, position);
        // runEnd is measured again only once position reaches it; inside a run the remainder is
        // reused. In "x   <t>", position 1 measures runEnd 4 (run 3); position 2 reuses it and
        // gets run 2.
        const std::size_t run = runEnd > position ? runEnd - position : 0;
        // Without contents that begin with white space, only the end of the
        // run can start one.
        const std::size_t firstOffset = anyContentStartsWithSpace_ ? position + 1 : position + run;
        // Offsets run up to the end of the run inclusive, because \s* may swallow any part of it;
        // offset == position is left to the direct match above. With no run the loop does nothing.
        for (std::size_t offset = firstOffset; run > 0 && offset <= position + run; ++offset) {
            // Offsets on UTF-8 continuation bytes are skipped, so a content is only tried at a
            // scalar boundary.
            if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
            if (offset >= text.size() || !startsWith_[static_cast<unsigned char>(text[offset])]) continue;
            contentsAt(text, offset, [&](std::int32_t alternative, std::size_t end) {
                if (!alternatives_[static_cast<std::size_t>(alternative)].lstrip) return;
                // For the same alternative the later offset wins, as a greedy \s* swallows as much
                // white space as it can before the content; a lower index wins over everything
                // found so far.
                if (best < 0 || alternative < best || (alternative == best && offset > contentBegin)) {
                    best = alternative;
                    contentBegin = offset;
                    contentEnd = end;
                }
            });
        }
    }
    if (best < 0) return std::nullopt;
    std::size_t end = contentEnd;
    // rstrip swallows the whole white-space run after the content, which lengthens the match but
    // not the content.
    if (alternatives_[static_cast<std::size_t>(best)].rstrip) end += whiteSpaceRun(text, end);
    // begin is always position: blanks taken by lstrip belong to the match, so sections() drops
    // them along with the rstrip blanks.
    return Match{position, end, contentBegin, contentEnd};
}

std::vector<std::string> AddedTokenSplitter::split(std::string_view text) const {
    const std::vector<std::string_view> views = sections(text);
    // Each view is copied into its own string.
    return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> AddedTokenSplitter::sections(std::string_view text) const {
    // With no alternatives the text is one section, even when it is empty.
    if (alternatives_.empty()) return {text};
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    bool matched = false;
    std::size_t runEnd = 0;
    for (std::size_t position = 0; position < text.size();) {
        // Without lstrip alternatives, only a byte that begins some content
        // can begin a match.
        const bool candidate = anyLstrip_ || startsWith_[static_cast<unsigned char>(text[position])];
        // runEnd lives across positions so that matchAt can share one white-space measurement
        // among the positions inside a run.
        const std::optional<Match> match = candidate ? matchAt(text, position, runEnd) : std::nullopt;
        if (!match) {
            ++position;
            // Matches start at scalar boundaries.
            while (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) ++position;
            continue;
        }
        matched = true;
        if (pieceStart < match->begin) pieces.push_back(text.substr(pieceStart, match->begin - pieceStart));
        pieces.push_back(text.substr(match->contentBegin, match->contentEnd - match->contentBegin));
        // A match always ends past position because its content is non-empty, so the loop always
        // advances; scanning resumes right after any rstrip blanks.
        pieceStart = position = match->end;
    }
    // When nothing matched, the original view is the only section; an empty text also comes back
    // as a single empty section.
    if (!matched) return {text};
    // Text after the last match is added only when non-empty, so no empty stretch ever appears in
    // the result.
    if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::string AddedTokenSplitter::pattern() const {
    std::string alternation;
    for (const Entry& entry : alternatives_) {
        if (!alternation.empty()) alternation.push_back('|');
        if (entry.lstrip) alternation += R"(\s*)";
        alternation += '(';
        // Contents are escaped so that their characters match literally, and each sits in its own
        // group, which keeps the \s* parts outside the group.
        alternation += Regex::escape(entry.content);
        alternation += ')';
        if (entry.rstrip) alternation += R"(\s*)";
    }
    return alternation;
}

std::vector<std::string> AddedTokenSplitter::referenceSplit(std::string_view text) const {
    if (alternatives_.empty()) return {std::string(text)};
    // A new Regex is built from pattern() on every call.
    return splitKeepingGroups(text, Regex(pattern()));
}

}  // namespace tokenizers
