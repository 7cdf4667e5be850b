/*
 * Finds a text's first code point, and searches one text for another by whole user-perceived
 * characters after canonical composition.
 */
#include "template/front/Characters.h"

#include "platform/text/Utf8.h"
#include "template/front/CanonicalText.h"

namespace jinja {

char32_t firstCodePoint(std::string_view text) noexcept {
    if (text.empty()) return 0xFFFD;
    std::size_t length = 0;
    return platform::text::decodeScalar(text, 0, length);
}

bool containsCharacters(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    const std::string h = canonicalComposition(haystack);
    const std::string n = canonicalComposition(needle);
    const std::vector<std::uint32_t> starts = characterStarts(h);
    // A match must begin and end on character boundaries of the haystack.
    std::vector<bool> boundary(h.size() + 1, false);
    for (std::uint32_t s : starts) boundary[s] = true;
    // Every occurrence, overlapping ones included, is tried until one lies on character boundaries
    // at both ends. at + n.size() never exceeds h.size(), and the last slot of `boundary` covers
    // that index.
    for (std::size_t at = h.find(n); at != std::string::npos; at = h.find(n, at + 1)) {
        if (boundary[at] && boundary[at + n.size()]) return true;
    }
    return false;
}

}  // namespace jinja
