#include "ZazizirOda/core/TextExtensions.h"

#include <cmath>
#include <filesystem>

#include "ZazizirOda/core/Constants.h"
#include "platform/base/UserFolders.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Properties.h"
#include "platform/text/Utf8.h"

namespace zaziziroda {

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
    std::string result(text);
    for (int i = 0; i < upto && !result.empty(); ++i) {
        std::size_t start = platform::text::lastCharacterStart(result);
        if (std::string_view(result).substr(start) != character) break;
        result.erase(start);
    }
    return result;
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
    // The special-token characters are all ASCII, so bytes can be tested directly.
    const auto& special = Constants::specialTokenCharacters();
    auto isSpecial = [&](char c) { return special.contains(static_cast<char32_t>(static_cast<unsigned char>(c))); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpecial(text[begin])) ++begin;
    while (end > begin && isSpecial(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string normalized(std::string_view text) {
    // Lower-casing also turns ill-formed bytes into U+FFFD, so what follows
    // decodes well-formed text.
    const std::string lower = platform::text::lowercased(text);

    // Hyphens become blanks; every other punctuation character is removed.
    // Runs of blanks collapse to one blank.
    std::string kept;
    kept.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size();) {
        std::size_t length = 0;
        const char32_t c = platform::text::decodeScalar(lower, i, length);
        if (c == U'-' || c == U' ') {
            if (kept.empty() || kept.back() != ' ') kept.push_back(' ');
        } else if (!platform::text::isPunctuation(c)) {
            kept.append(lower, i, length);
        }
        i += length;
    }

    // Trim white space and line breaks at both ends.
    return std::string(platform::text::trimWhiteSpace(kept));
}

float rounded(float value, int places) {
    float scale = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * scale) / scale;
}

std::string resolveAbsolutePath(std::string_view path) {
    const std::string expanded = platform::expandHome(std::string(path));
    if (!expanded.empty() && expanded[0] == '/') return expanded;
    std::filesystem::path current = std::filesystem::current_path();
    return (current / expanded).string();
}

}  // namespace zaziziroda
