#pragma once

// Text equality of the template engine: canonically equivalent Unicode text
// (for example a precomposed "é" and "e" followed by a combining acute accent)
// is the same text. Hashing agrees with that equality, so such strings are one
// key in an object and one member of a set. Text is UTF-8; ill-formed bytes are
// taken as U+FFFD, as the Unicode library reads them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "OrderedCollections/Hasher.h"

namespace jinja {

// True when every byte is ASCII (ASCII text is already in every normal form).
// Inline: names and roles compared during a render are short.
inline bool isAscii(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80) return false;
    }
    return true;
}

// The canonical composition (NFC) of the text.
std::string canonicalComposition(std::string_view text);

// Whether two texts that differ in their bytes, at least one of them not
// ASCII, are canonically equivalent.
bool canonicallyEquivalentBeyondAscii(std::string_view a, std::string_view b);

// Whether the two texts are canonically equivalent. Texts that differ in
// their bytes and are both ASCII differ: ASCII is its own normal form.
inline bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return canonicallyEquivalentBeyondAscii(a, b);
}

// Lists of texts: the same length and pairwise equivalent; hashed as the
// count followed by each text.
bool canonicallyEquivalent(const std::vector<std::string>& a, const std::vector<std::string>& b);
void hashCanonically(ordered::Hasher& hasher, const std::vector<std::string>& texts);

// Orders texts by Unicode scalar values after canonical composition, so
// canonically equivalent texts compare equal. Returns -1, 0 or 1.
int compareCanonically(std::string_view a, std::string_view b);

// Feeds the text's canonical form into the hasher.
void hashCanonically(ordered::Hasher& hasher, std::string_view text);

// Hash and equality policies for the ordered collections keyed by text: the
// hash takes the table's seed.
struct TextHash {
    using is_transparent = void;
    std::uint64_t operator()(std::string_view text, std::uint64_t seed) const {
        ordered::Hasher hasher(seed);
        hashCanonically(hasher, text);
        return hasher.finalize();
    }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return canonicallyEquivalent(a, b);
    }
};

}  // namespace jinja
