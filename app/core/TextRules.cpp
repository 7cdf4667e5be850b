#include "app/core/TextRules.h"

#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"
#include "platform/text/Properties.h"
#include "platform/text/Utf8.h"

namespace app {
namespace {

constexpr std::string_view kPlaceholder = "Waiting for speech...";

// The text without its special-token markers: "<|", any characters but "|",
// then "|>". Markers are found from the left, each search starting after the
// previous marker; a "<|" whose next bar is not followed by ">" opens none,
// and the search goes on from the character after its "<".
std::string withoutMarkers(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t open = text.find("<|");
    while (open != std::string_view::npos) {
        const std::size_t bar = text.find('|', open + 2);
        // No bar after this "<|" means none after a later one either.
        if (bar == std::string_view::npos) break;
        if (bar + 1 < text.size() && text[bar + 1] == '>') {
            out.append(text, copied, open - copied);
            copied = bar + 2;
            open = text.find("<|", copied);
        } else {
            open = text.find("<|", open + 1);
        }
    }
    out.append(text, copied);
    return out;
}

// The text without any occurrence of `phrase`, taken from the left; text
// that closes up around a removed one is not searched again.
std::string without(std::string_view text, std::string_view phrase) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, copied)) {
        out.append(text, copied, at - copied);
        copied = at + phrase.size();
    }
    out.append(text, copied);
    return out;
}

// Every run of white space in well-formed UTF-8 as one blank.
std::string withWhiteSpaceRunsAsBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t scalar = platform::text::decodeScalar(text, i, length);
        const bool white = platform::text::isWhiteSpace(scalar);
        if (!white) {
            out.append(text, i, length);
        } else if (!inRun) {
            out.push_back(' ');
        }
        inRun = white;
        i += length;
    }
    return out;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    return std::string(platform::text::trimWhiteSpace(text));
}

std::string cleanTranscription(std::string_view text) {
    // Ill-formed bytes become U+FFFD first, so what is pasted is UTF-8.
    const std::string wellFormed = platform::text::decodeUtf8Lossy(text);
    const std::string folded = withWhiteSpaceRunsAsBlanks(without(withoutMarkers(wellFormed), kPlaceholder));
    return trimWhitespace(folded);
}

bool containsCanonically(std::string_view haystack, std::string_view needle) {
    return platform::text::canonical(haystack).find(platform::text::canonical(needle)) != std::string::npos;
}

std::string graphemePrefix(std::string_view text, std::size_t count, bool* truncated) {
    const std::size_t end = platform::text::characterPrefixLength(text, count);
    if (truncated) *truncated = end < text.size();
    return std::string(text.substr(0, end));
}

}  // namespace app
