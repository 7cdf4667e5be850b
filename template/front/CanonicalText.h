#pragma once

// Text equality of the template engine: canonically equivalent Unicode text
// (for example a precomposed "é" and "e" followed by a combining acute accent)
// is the same text. Hashing agrees with that equality, so such strings are one
// key in an object and one member of a set. Text is UTF-8; ill-formed bytes are
// taken as U+FFFD, as the Unicode library reads them.

#include <cstddef>
#include <string>
#include <string_view>

#include "template/front/Hasher.h"

namespace jinja {

// True when every byte is ASCII (ASCII text is already in every normal form).
bool isAscii(std::string_view text) noexcept;

// The canonical composition (NFC) of the text.
std::string canonicalComposition(std::string_view text);

// Whether the two texts are canonically equivalent.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// Orders texts by Unicode scalar values after canonical composition, so
// canonically equivalent texts compare equal. Returns -1, 0 or 1.
int compareCanonically(std::string_view a, std::string_view b);

// Feeds the text's canonical form into the hasher.
void hashCanonically(Hasher& hasher, std::string_view text);

// Hash and equality functors for maps and sets keyed by text.
struct TextHash {
    std::size_t operator()(std::string_view text) const {
        Hasher hasher;
        hashCanonically(hasher, text);
        return static_cast<std::size_t>(hasher.finalize());
    }
};

struct TextEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        return canonicallyEquivalent(a, b);
    }
};

}  // namespace jinja
