/*
 * Builds normalizers from configuration sections and implements the ones whose rewriting takes
 * more than a line. NormalizerFactory::fromConfig dispatches on the section's "type" and recurses
 * through makeSequence for nested sequences. Each built normalizer is applied through normalize,
 * which returns a new string. Several paths copy all-ASCII text untouched and skip Unicode
 * normalization. Two local helpers walk UTF-8 text one scalar or one character at a time, passing
 * the visitor a scalar and the matching bytes.
 */
#include "Tokenizers/Normalizer.h"

#include "Hub/Config.h"
#include "Tokenizers/BertTokenizer.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/StageSequence.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

namespace {

using unicode::NormalizationForm;

// Each member section goes back through fromConfig, so sequences may nest; the message is the one
// buildSequenceMembers reports for a sequence it rejects.
std::unique_ptr<Normalizer> makeSequence(const hub::Config& config) {
    return std::make_unique<NormalizerSequence>(buildSequenceMembers<Normalizer>(
        config, "normalizers", "No normalizers in Sequence", [](const hub::Config& section) { return NormalizerFactory::fromConfig(section); }));
}

std::unique_ptr<Normalizer> makeBert(const hub::Config& config) {
    // stripAccents defaults to the lowercase setting, so {"lowercase": false} strips nothing
    // unless "stripAccents" is set to true.
    const bool lowercase = config["lowercase"].boolean(true);
    return std::make_unique<BertNormalizer>(config["cleanText"].boolean(true),
                                            config["handleChineseChars"].boolean(true),
                                            config["stripAccents"].boolean(lowercase), lowercase);
}

template <typename Visit>
void forEachScalar(std::string_view text, Visit&& visit) {
    // decodeScalar sets `length` to the byte count of the scalar at `i`, which both slices the
    // visited bytes and advances the loop.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        const char32_t scalar = unicode::decodeScalar(text, i, length);
        visit(scalar, text.substr(i, length));
        i += length;
    }
}

template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    const std::vector<std::size_t> bounds = unicode::characterBoundaries(text);
    // characterBoundaries gives one more offset than there are characters, so each pair of
    // neighbouring offsets delimits one character.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
        std::size_t length = 0;
        // Only the character's first scalar is passed as a code point, while its full bytes go
        // along for copying.
        visit(unicode::decodeScalar(character, 0, length), character);
    }
}

}  // namespace

std::unique_ptr<Normalizer> NormalizerFactory::fromConfig(const hub::Config& config) {
    const std::optional<std::string> type = config["type"].string();
    // A section without a string "type" gives no normalizer rather than an error.
    if (!type) return nullptr;
    if (*type == "Sequence") return makeSequence(config);
    if (*type == "Prepend") {
        // A missing "prepend" reads as the empty string, which checkInsertedText sees before the
        // normalizer is built.
        const std::string prepend = config["prepend"].string("");
        checkInsertedText("Prepend text", prepend);
        return std::make_unique<PrependNormalizer>(prepend);
    }
    if (*type == "Replace") return std::make_unique<ReplaceNormalizer>(StringReplacePattern::from(config));
    if (*type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
    if (*type == "NFD") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::nfd);
    if (*type == "NFC") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::nfc);
    if (*type == "NFKD") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::nfkd);
    if (*type == "NFKC") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::nfkc);
    if (*type == "Bert" || *type == "BertNormalizer") return makeBert(config);
    if (*type == "Precompiled") return std::make_unique<PrecompiledNormalizer>();
    if (*type == "StripAccents") return std::make_unique<StripAccentsNormalizer>();
    if (*type == "Strip") {
        return std::make_unique<StripNormalizer>(config["stripLeft"].boolean(true), config["stripRight"].boolean(true));
    }
    throw ConfigurationError("Unsupported Normalizer type: " + *type);
}

std::string NormalizerSequence::normalize(std::string_view text) const {
    std::string current(text);
    // Each member receives the previous member's output, so members apply in their configuration
    // order.
    for (const auto& normalizer : normalizers_) current = normalizer->normalize(current);
    return current;
}

std::string UnicodeFormNormalizer::normalize(std::string_view text) const {
    // ASCII text is unchanged by all four forms, so it is copied without calling the normalizer.
    if (unicode::isAscii(text)) return std::string(text);
    return unicode::normalize(text, form_);
}

std::string BertNormalizer::normalize(std::string_view text) const {
    // The four steps run in a fixed order (cleaning, spacing ideographs, stripping marks, then
    // lowercasing), each on the previous step's output.
    std::string current(text);
    if (shouldCleanText_) {
        std::string cleaned;
        cleaned.reserve(current.size());
        forEachCharacter(current, [&](char32_t first, std::string_view character) {
            // A character whose first scalar is a tab, line feed or carriage return is replaced
            // whole by one space.
            if (first == U'\t' || first == U'\n' || first == U'\r') {
                cleaned.push_back(' ');
            } else {
                cleaned.append(character);
            }
        });
        current = std::move(cleaned);
    }
    if (shouldHandleChineseChars_ && !unicode::isAscii(current)) {
        std::string spaced;
        spaced.reserve(current.size() + 16);
        forEachCharacter(current, [&](char32_t first, std::string_view character) {
            // Each ideograph gets a space on each side, so "a中b" becomes "a 中 b".
            if (isChineseIdeograph(first)) {
                spaced.push_back(' ');
                spaced.append(character);
                spaced.push_back(' ');
            } else {
                spaced.append(character);
            }
        });
        current = std::move(spaced);
    }
    if (shouldStripAccents_ && !unicode::isAscii(current)) {
        // Decomposing first splits a letter from its marks, and then every scalar from 0x300 to
        // 0x36F is dropped: "é" decomposes to "e" plus 0x301 and comes out as "e".
        const std::string decomposed = unicode::normalize(current, NormalizationForm::nfd);
        std::string stripped;
        stripped.reserve(decomposed.size());
        forEachScalar(decomposed, [&](char32_t scalar, std::string_view bytes) {
            if (scalar < 0x300 || scalar > 0x36F) stripped.append(bytes);
        });
        current = std::move(stripped);
    }
    // Lowercasing runs last, on text whose marks may already be gone.
    if (shouldLowercase_) current = unicode::lowercased(current);
    return current;
}

std::string PrecompiledNormalizer::normalize(std::string_view text) const {
    if (unicode::isAscii(text)) {
        // The same rules for one byte at a time; NFKC leaves ASCII alone.
        std::string out(text);
        // `kept` counts the bytes written so far; skipped bytes don't advance it, and the final
        // resize drops the unused tail, so "a\tb\x01" gives "a b".
        std::size_t kept = 0;
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || c == 0x7F) continue;
            out[kept++] = c == 0x9 || c == 0xA || c == 0xC || c == 0xD ? ' ' : ch;
        }
        out.resize(kept);
        return out;
    }
    std::string mapped;
    mapped.reserve(text.size());
    bool hasFullWidthTilde = false;
    forEachScalar(text, [&](char32_t c, std::string_view bytes) {
        // Besides the ASCII controls, this path also drops 0x8F and 0x9F.
        const bool removed = (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || c == 0x7F ||
                             c == 0x8F || c == 0x9F;
        if (removed) return;
        const bool blank = c == 0x9 || c == 0xA || c == 0xC || c == 0xD || c == 0x1680 ||
                           (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x2581 ||
                           c == 0xFEFF || c == 0xFFFD;
        // Each listed separator or blank scalar becomes one space before NFKC runs.
        if (blank) {
            mapped.push_back(' ');
            return;
        }
        // Only text containing the full-width tilde takes the split path below.
        if (c == 0xFF5E) hasFullWidthTilde = true;
        mapped.append(bytes);
    });
    const auto nfkc = [](std::string_view part) {
        return unicode::isAscii(part) ? std::string(part) : unicode::normalize(part, NormalizationForm::nfkc);
    };
    // Without the tilde, the whole mapped text is normalized at once, and NFKC is skipped when the
    // text is ASCII.
    if (!hasFullWidthTilde) return unicode::isAscii(mapped) ? mapped : nfkc(mapped);
    // NFKC would turn the full-width tilde into "~": normalize around it.
    static const Regex tilde("\xEF\xBD\x9E");
    std::string out;
    // The text is split at each tilde and each piece is normalized alone. The pieces are then
    // joined back with the tilde bytes, so the tilde survives while its neighbours are normalized.
    for (const std::string& piece : split(mapped, &tilde, false)) {
        if (!out.empty()) out += "\xEF\xBD\x9E";
        out += nfkc(piece);
    }
    return out;
}

std::string StripAccentsNormalizer::normalize(std::string_view text) const {
    if (unicode::isAscii(text)) return std::string(text);
    return unicode::normalize(text, NormalizationForm::nfkc);
}

std::string StripNormalizer::normalize(std::string_view text) const {
    const std::vector<std::size_t> bounds = unicode::characterBoundaries(text);
    const auto isWhiteSpaceCharacter = [&](std::size_t i) {
        std::size_t length = 0;
        // A character counts as white space by its first scalar.
        return unicode::isWhiteSpace(unicode::decodeScalar(text, bounds[i], length));
    };
    std::size_t first = 0;
    // `first` and `last` are character indexes into `bounds`, not byte offsets.
    std::size_t last = bounds.size() - 1;  // one past the last character
    // Each loop stops when the two indexes meet, so all-white text comes out empty. With both
    // sides stripped, "  ab " has characters 0 to 4; `first` moves to 2 and `last` to 4, giving
    // "ab".
    if (leftStrip_) {
        while (first < last && isWhiteSpaceCharacter(first)) ++first;
    }
    if (rightStrip_) {
        while (last > first && isWhiteSpaceCharacter(last - 1)) --last;
    }
    return std::string(text.substr(bounds[first], bounds[last] - bounds[first]));
}

}  // namespace tokenizers
