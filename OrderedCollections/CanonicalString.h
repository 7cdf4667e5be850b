#pragma once

// Key policy for text keys whose canonically equivalent spellings are one key
// (the template engine's object keys): "é" written precomposed (U+00E9) and
// decomposed (U+0065 U+0301) are equal and hash equally. Both functions work
// on the NFC form; ASCII text, which is always in NFC, takes a fast path
// without normalising, and so does text that is not valid UTF-8 (compared
// and hashed byte for byte).
//
// Use as OrderedDictionary<std::string, V, CanonicalStringHash, CanonicalStringEqual>.
// Exact keys (the hub's configuration) keep the default Hash<std::string>.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "OrderedCollections/Hasher.h"
#include "platform/base/Precondition.h"

namespace ordered {

namespace detail {

inline bool isASCII(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

inline bool isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The NFC form of valid, non-ASCII UTF-8 text.
inline std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "ICU NFC normalizer unavailable");
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "NFC normalization failed");
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

inline bool needsNormalizing(std::string_view text) { return !isASCII(text) && isValidUTF8(text); }

}  // namespace detail

struct CanonicalStringHash {
    using is_transparent = void;
    std::uint64_t operator()(std::string_view text, std::uint64_t seed) const {
        if (!detail::needsNormalizing(text)) return detail::hashBytes(text.data(), text.size(), seed);
        const std::string normalized = detail::nfc(text);
        return detail::hashBytes(normalized.data(), normalized.size(), seed);
    }
};

struct CanonicalStringEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        if (a == b) return true;
        if (!detail::needsNormalizing(a) && !detail::needsNormalizing(b)) return false;
        const std::string na = detail::needsNormalizing(a) ? detail::nfc(a) : std::string(a);
        const std::string nb = detail::needsNormalizing(b) ? detail::nfc(b) : std::string(b);
        return na == nb;
    }
};

}  // namespace ordered
