/*
 * Normalises UTF-8 and UTF-16 text to the four Unicode normal forms through the ICU normalizers,
 * and builds NFC-based equivalence on top of them. Each call fetches its normalizer from a table
 * filled once on first use. UTF-8 calls take the ASCII fast path first. The equivalence test
 * relies on the header's inline wrapper having already ruled out identical or all-ASCII pairs.
 */
#include "platform/text/Normalization.h"

#include <array>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/base/Precondition.h"

namespace platform::text {

namespace {

// The normalizer of each form, looked up once: the lookup takes a lock-free
// once-check that hot paths (keys hashed during a render) would repeat.
const icu::Normalizer2& normalizer(NormalizationForm form) {
    // The array is indexed by the enum's value, so its slots must follow NormalizationForm's
    // order: nfc, nfd, nfkc, nfkd. All four lookups share one status, so a failure in any of them
    // stops the program.
    static const std::array<const icu::Normalizer2*, 4> instances = [] {
        std::array<const icu::Normalizer2*, 4> all{};
        UErrorCode status = U_ZERO_ERROR;
        all[0] = icu::Normalizer2::getNFCInstance(status);
        all[1] = icu::Normalizer2::getNFDInstance(status);
        all[2] = icu::Normalizer2::getNFKCInstance(status);
        all[3] = icu::Normalizer2::getNFKDInstance(status);
        VELMORAND_PRECONDITION(U_SUCCESS(status), "the Unicode library has no normalization data");
        return all;
    }();
    return *instances[static_cast<std::size_t>(form)];
}

icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace

std::string normalize(std::string_view text, NormalizationForm form) {
    if (isAscii(text)) return std::string(text);
    const icu::Normalizer2& n = normalizer(form);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    n.normalizeUTF8(0, piece(text), sink, nullptr, status);
    if (U_SUCCESS(status)) return out;
    // Not expected for any input the library accepts; UTF-16 still works,
    // with ill-formed bytes replaced by U+FFFD.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = n.normalize(icu::UnicodeString::fromUTF8(piece(text)), status);
    out.clear();
    result.toUTF8String(out);
    return out;
}

std::u16string normalize(std::u16string_view text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    // The alias reads the caller's code units in place. It is not terminated, so its length comes
    // from the view.
    const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
    const icu::UnicodeString result = normalizer(form).normalize(alias, status);
    VELMORAND_PRECONDITION(U_SUCCESS(status), "normalization failed");
    return std::u16string(result.getBuffer(), static_cast<std::size_t>(result.length()));
}

bool isNormalizedBeyondAscii(std::string_view text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const bool result = normalizer(form).isNormalizedUTF8(piece(text), status);
    // A failed check reports false, so canonical() then normalises the text instead of copying it.
    return U_SUCCESS(status) && result;
}

std::string canonical(std::string_view text) {
    if (isNormalized(text, NormalizationForm::nfc)) return std::string(text);
    return normalize(text, NormalizationForm::nfc);
}

bool canonicallyEquivalentBeyondAscii(std::string_view a, std::string_view b) {
    // Callers pass texts whose bytes differ. NFC is unique for each equivalence class, so two
    // different texts that are both already in NFC cannot be equivalent, and the two copies are
    // spared.
    if (isNormalized(a, NormalizationForm::nfc) && isNormalized(b, NormalizationForm::nfc)) return false;
    return canonical(a) == canonical(b);
}

}  // namespace platform::text
