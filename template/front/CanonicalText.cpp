/*
 * Extends canonical equality, hashing and ordering to template text, including lists of texts.
 * Lists compare element by element and hash with their length first.
 */
#include "template/front/CanonicalText.h"

namespace jinja {

bool canonicallyEquivalent(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!canonicallyEquivalent(a[i], b[i])) return false;
    }
    return true;
}

void hashCanonically(ordered::Hasher& hasher, const std::vector<std::string>& texts) {
    hasher.combine(texts.size());
    for (const auto& text : texts) hashCanonically(hasher, text);
}

int compareCanonically(std::string_view a, std::string_view b) {
    // UTF-8 byte order is the order of the encoded scalar values.
    auto sign = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
    constexpr auto nfc = platform::text::NormalizationForm::nfc;
    // When both texts are already in NFC, their bytes are compared directly, which avoids two
    // copies.
    if (platform::text::isNormalized(a, nfc) && platform::text::isNormalized(b, nfc)) return sign(a.compare(b));
    return sign(canonicalComposition(a).compare(canonicalComposition(b)));
}

}  // namespace jinja
