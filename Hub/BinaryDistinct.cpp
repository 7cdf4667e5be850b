/*
 * Holds text as raw UTF-16 code units while measuring and slicing it by grapheme clusters:
 * `characterBoundaries` maps character positions to unit offsets for `slice`, `characters` and
 * `replacingOccurrences`. Construction converts UTF-8 once, with an ASCII shortcut. Searching is
 * the only step that looks through spelling differences: it compares NFD forms but copies the
 * original units into its result.
 */
#include "Hub/BinaryDistinct.h"

#include <cstdio>

#include "Hub/Utf16.h"
#include "platform/base/Precondition.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"

namespace hub {

namespace {

using platform::text::characterBoundaries;

// Used only by `replacingOccurrences`, so canonically equivalent spellings of a target and a
// character compare alike there.
std::u16string nfd(std::u16string_view units) {
    return platform::text::normalize(units, platform::text::NormalizationForm::nfd);
}

std::string describeUnits(std::u16string_view units) {
    std::string out = "[";
    char buffer[16];
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0) out += ", ";
        std::snprintf(buffer, sizeof buffer, "\"0x%02X\"", static_cast<unsigned>(units[i]));
        out += buffer;
    }
    out += "]";
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// BinaryDistinctCharacter

BinaryDistinctCharacter::BinaryDistinctCharacter(std::string_view text)
    : bytes_(utf16FromUtf8(text)) {}

std::string BinaryDistinctCharacter::string() const { return utf8FromUtf16(bytes_); }

std::string BinaryDistinctCharacter::description() const {
    return "BinaryDistinctCharacter('" + string() + "', bytes: " + describeUnits(bytes_) + ")";
}

// Hashes the units exactly as `BinaryDistinctString::hash` does, so a character and the
// one-character string with the same units hash alike.
std::size_t BinaryDistinctCharacter::hash() const noexcept {
    return std::hash<std::u16string_view>{}(std::u16string_view(bytes_));
}

// ---------------------------------------------------------------------------
// BinaryDistinctString

BinaryDistinctString::BinaryDistinctString(std::string_view text) {
    // Pure ASCII text is widened byte by byte; any byte of 0x80 or above sends the whole text
    // through the UTF-8 decoder.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        value_.assign(text.begin(), text.end());
    } else {
        value_ = utf16FromUtf8(text);
    }
}

// Plain concatenation of units, so neighbouring characters may merge into one cluster: "e"
// followed by U+0301 counts as one character afterwards.
BinaryDistinctString::BinaryDistinctString(std::span<const BinaryDistinctCharacter> characters) {
    for (const BinaryDistinctCharacter& character : characters) value_ += character.bytes();
}

std::string BinaryDistinctString::string() const { return utf8FromUtf16(value_); }

std::size_t BinaryDistinctString::count() const {
    return platform::text::characterCount(std::u16string_view(value_));
}

bool BinaryDistinctString::hasPrefix(const BinaryDistinctString& prefix) const noexcept {
    return std::u16string_view(value_).starts_with(prefix.value_);
}

bool BinaryDistinctString::hasSuffix(const BinaryDistinctString& suffix) const noexcept {
    return std::u16string_view(value_).ends_with(suffix.value_);
}

// The result may hold more units than the input, since a full mapping can expand one scalar.
BinaryDistinctString BinaryDistinctString::lowercased() const {
    return BinaryDistinctString(platform::text::lowercased(std::u16string_view(value_)));
}

BinaryDistinctString BinaryDistinctString::replacingOccurrences(
    const BinaryDistinctString& target, const BinaryDistinctString& replacement) const {
    // An empty target or an empty receiver returns an unchanged copy.
    if (target.value_.empty() || value_.empty()) return *this;
    const std::u16string wanted = nfd(target.value_);
    // `bounds[c]` to `bounds[c + 1]` is the unit range of character c, so there are `bounds.size()
    // - 1` characters.
    const std::vector<std::size_t> bounds = characterBoundaries(value_);
    const std::size_t characters = bounds.size() - 1;
    // Each character is decomposed on its own, so a run of them can only start and end on
    // character boundaries.
    std::vector<std::u16string> decomposed(characters);
    for (std::size_t c = 0; c < characters; ++c) {
        decomposed[c] = nfd(std::u16string_view(value_).substr(bounds[c], bounds[c + 1] - bounds[c]));
    }
    std::u16string out;
    out.reserve(value_.size());
    std::size_t c = 0;
    while (c < characters) {
        // Grow a run of whole characters while it stays a prefix of the
        // decomposed target; a run equal to it is a match.
        std::u16string run;
        std::size_t end = c;
        // Stops once the run is as long as the target, or as soon as it stops being a prefix of
        // it, so a non-match costs few characters.
        while (end < characters && run.size() < wanted.size()) {
            run += decomposed[end++];
            if (std::u16string_view(wanted).substr(0, run.size()) != run) break;
        }
        if (run == wanted) {
            out += replacement.value_;
            // Scanning resumes after the matched characters; the inserted replacement is never
            // searched again.
            c = end;
        } else {
            // An unmatched character is copied from its original units, not from its
            // decomposition, so the spelling is kept.
            out.append(value_, bounds[c], bounds[c + 1] - bounds[c]);
            ++c;
        }
    }
    return BinaryDistinctString(std::move(out));
}

std::vector<BinaryDistinctCharacter> BinaryDistinctString::characters() const {
    const std::vector<std::size_t> bounds = characterBoundaries(value_);
    std::vector<BinaryDistinctCharacter> out;
    out.reserve(bounds.size() - 1);
    for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
        const std::u16string_view units(value_.data() + bounds[c], bounds[c + 1] - bounds[c]);
        out.emplace_back(units);
    }
    return out;
}

// Calls `count()`, which rescans the whole text on every call.
std::ptrdiff_t BinaryDistinctString::index(std::ptrdiff_t i, std::ptrdiff_t offsetBy) const {
    const std::ptrdiff_t result = i + offsetBy;
    VELMORAND_PRECONDITION(result >= 0 && result <= static_cast<std::ptrdiff_t>(count()),
                           "Index out of bounds");
    return result;
}

// Static, with no string to measure: only the upper limit is checked, and a negative result is
// returned as it is.
std::optional<std::ptrdiff_t> BinaryDistinctString::index(std::ptrdiff_t i,
                                                          std::ptrdiff_t offsetBy,
                                                          std::ptrdiff_t limitedBy) noexcept {
    const std::ptrdiff_t result = i + offsetBy;
    if (result > limitedBy) return std::nullopt;
    return result;
}

BinaryDistinctString BinaryDistinctString::slice(std::ptrdiff_t lower, std::ptrdiff_t upper) const {
    const std::vector<std::size_t> bounds = characterBoundaries(value_);
    const auto characters = static_cast<std::ptrdiff_t>(bounds.size() - 1);
    VELMORAND_PRECONDITION(lower >= 0 && upper <= characters && lower <= upper,
                           "Index out of bounds");
    const std::size_t from = bounds[static_cast<std::size_t>(lower)];
    const std::size_t to = bounds[static_cast<std::size_t>(upper)];
    return BinaryDistinctString(value_.substr(from, to - from));
}

// Slices from `lower` to the end, with the end measured by `count()`.
BinaryDistinctString BinaryDistinctString::slice(std::ptrdiff_t lower) const {
    return slice(lower, static_cast<std::ptrdiff_t>(count()));
}

}  // namespace hub
