#include "template/front/CanonicalText.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cstring>

#include "platform/base/Precondition.h"

namespace jinja {
namespace {

const icu::Normalizer2& nfc() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        VELMORAND_PRECONDITION(U_SUCCESS(status) && n != nullptr,
                               "the Unicode library has no NFC normalizer");
        return n;
    }();
    return *instance;
}

bool isNormalized(std::string_view text) {
    if (isAscii(text)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized =
        nfc().isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                               status);
    return U_SUCCESS(status) && normalized;
}

}  // namespace

std::string canonicalComposition(std::string_view text) {
    if (isNormalized(text)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    nfc().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                        nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool canonicallyEquivalentBeyondAscii(std::string_view a, std::string_view b) {
    if (isNormalized(a) && isNormalized(b)) return false;
    return canonicalComposition(a) == canonicalComposition(b);
}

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
    if (isNormalized(a) && isNormalized(b)) return sign(a.compare(b));
    return sign(canonicalComposition(a).compare(canonicalComposition(b)));
}

void hashCanonically(ordered::Hasher& hasher, std::string_view text) {
    if (isNormalized(text)) {
        hasher.combine(text);
    } else {
        hasher.combine(canonicalComposition(text));
    }
}

}  // namespace jinja
