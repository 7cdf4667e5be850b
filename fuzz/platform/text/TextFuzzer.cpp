// Arbitrary bytes through the text layer: the character splits must agree
// with one another, and normalisation must be stable, whatever the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"

namespace {

// Traps on a broken property, so the fuzzer reports it as a crash and keeps this input.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

void checkCharacters(std::string_view text) {
    namespace t = platform::text;
    const std::vector<std::size_t> bounds = t::characterBoundaries(text);
    const std::vector<std::uint32_t> compact = t::compactCharacterBoundaries(text);
    // For empty text the expected list is just {0}: one boundary and zero characters.
    require(bounds.front() == 0 && bounds.back() == text.size());
    require(compact.size() == bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        require(compact[i] == bounds[i]);
        // Boundaries must rise strictly, so no character can be zero bytes long.
        if (i > 0) require(bounds[i - 1] < bounds[i]);
    }
    // n characters have n + 1 boundaries. For example, boundaries {0, 1, 3} mean two characters,
    // and the last one starts at byte 1.
    require(t::characterCount(text) == bounds.size() - 1);
    // Only non-empty text has a second-to-last boundary and a bounds[1].
    if (!text.empty()) {
        require(t::lastCharacterStart(text) == bounds[bounds.size() - 2]);
        require(t::characterLength(text, 0) == bounds[1]);
    }
}

void checkNormalization(std::string_view text) {
    namespace t = platform::text;
    const std::string nfc = t::canonical(text);
    // NFC output must already be in NFC form, so normalising it a second time changes nothing.
    require(t::canonical(nfc) == nfc);
    require(t::canonicallyEquivalent(text, nfc));
    const std::string nfd = t::normalize(text, t::NormalizationForm::nfd);
    // NFD and NFC of the same text are two forms of one string, so they must compare as
    // canonically equivalent.
    require(t::canonicallyEquivalent(nfd, nfc));
    (void)t::lowercased(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkCharacters(text);
    checkNormalization(text);
    return 0;
}
