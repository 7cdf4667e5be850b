#pragma once

// Text equality of the template engine: canonically equivalent Unicode text
// (for example a precomposed "é" and "e" followed by a combining acute accent)
// is the same text. Hashing agrees with that equality, so such strings are one
// key in an object and one member of a set. Text is UTF-8; ill-formed bytes
// are kept as they are and equal only themselves.

#include <string>
#include <string_view>
#include <vector>

#include "OrderedCollections/CanonicalString.h"
#include "platform/text/Normalization.h"

namespace jinja {

using platform::text::canonicallyEquivalent;
using platform::text::isAscii;
// Feeds the text's canonical form into the hasher.
using ordered::hashCanonically;

// The canonical composition (NFC) of the text.
inline std::string canonicalComposition(std::string_view text) {
    return platform::text::canonical(text);
}

// Lists of texts: the same length and pairwise equivalent; hashed as the
// count followed by each text.
bool canonicallyEquivalent(const std::vector<std::string>& a, const std::vector<std::string>& b);
void hashCanonically(ordered::Hasher& hasher, const std::vector<std::string>& texts);

// Orders texts by Unicode scalar values after canonical composition, so
// canonically equivalent texts compare equal. Returns -1, 0 or 1.
int compareCanonically(std::string_view a, std::string_view b);

// Hash and equality policies for the ordered collections keyed by text.
using TextHash = ordered::CanonicalStringHash;
using TextEqual = ordered::CanonicalStringEqual;

}  // namespace jinja
