/*
 * Maps text to upper, lower and title case with the ICU case mapper under the root locale. Upper
 * and lower case take a byte-by-byte path for ASCII text.
 */
#include "template/front/CaseMapping.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cctype>

#include "template/front/CanonicalText.h"

namespace jinja {
namespace {

enum class Mapping { upper, lower, title };

std::string mapCase(std::string_view text, Mapping mapping) {
    std::string out;
    out.reserve(text.size());
    // The sink appends to `out`, and the input size is only a capacity hint, so mappings that
    // lengthen text, such as "ß" to "SS", still fit.
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // The root locale ("") gives the locale-independent mappings.
    switch (mapping) {
        case Mapping::upper:
            icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
            break;
        case Mapping::lower:
            icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
            break;
        case Mapping::title:
            icu::CaseMap::utf8ToTitle("", 0, nullptr, piece, sink, nullptr, status);
            break;
    }
    // On a library failure the text comes back unmapped rather than partly mapped.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

}  // namespace

std::string toUpperCase(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    return mapCase(text, Mapping::upper);
}

std::string toLowerCase(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    return mapCase(text, Mapping::lower);
}

// There is no ASCII path here because finding word starts needs word breaks. With no break
// iterator given, the library finds the words itself.
std::string toTitleCase(std::string_view text) { return mapCase(text, Mapping::title); }

}  // namespace jinja
