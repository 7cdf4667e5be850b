#pragma once

// Key policy for text keys whose canonically equivalent spellings are one key
// (the template engine's object keys): "é" written precomposed (U+00E9) and
// decomposed (U+0065 U+0301) are equal and hash equally. Both functions work
// on the NFC form; ASCII text and text already in NFC take a fast path
// without normalising. Ill-formed UTF-8 bytes are kept as they are, so they
// equal only themselves.
//
// Use as OrderedDictionary<std::string, V, CanonicalStringHash, CanonicalStringEqual>.
// Exact keys (the hub's configuration) keep the default Hash<std::string>.

#include <cstdint>
#include <string>
#include <string_view>

#include "OrderedCollections/Hasher.h"
#include "platform/text/Normalization.h"

namespace ordered {

// Feeds the text's NFC form into the hasher, for composite values that hold
// text under the same equality.
inline void hashCanonically(Hasher& hasher, std::string_view text) {
    if (platform::text::isNormalized(text, platform::text::NormalizationForm::nfc)) {
        hasher.combine(text);
    } else {
        hasher.combine(platform::text::canonical(text));
    }
}

struct CanonicalStringHash {
    using is_transparent = void;
    std::uint64_t operator()(std::string_view text, std::uint64_t seed) const {
        if (platform::text::isNormalized(text, platform::text::NormalizationForm::nfc)) {
            return detail::hashBytes(text.data(), text.size(), seed);
        }
        const std::string normalized = platform::text::canonical(text);
        return detail::hashBytes(normalized.data(), normalized.size(), seed);
    }
};

struct CanonicalStringEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return platform::text::canonicallyEquivalent(a, b);
    }
};

}  // namespace ordered
