#pragma once

// Text equality of the template engine: canonically equivalent Unicode text
// (for example a precomposed "é" and "e" followed by a combining acute accent)
// is the same text. Hashing agrees with that equality, so such strings are one
// key in an object and one member of a set. Text is UTF-8; ill-formed bytes are
// taken as U+FFFD, as the Unicode library reads them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "OrderedCollections/Hasher.h"

namespace jinja {

// True when every byte is ASCII (ASCII text is already in every normal form).
bool isAscii(std::string_view text) noexcept;

// The canonical composition (NFC) of the text.
std::string canonicalComposition(std::string_view text);

// Whether the two texts are canonically equivalent.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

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
