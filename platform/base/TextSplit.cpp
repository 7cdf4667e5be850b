/*
 * Splits by repeated find, starting after the previous separator, and returns views into the
 * caller's text, which must outlive them.
 */
#include "platform/base/TextSplit.h"

#include "platform/base/Precondition.h"

namespace platform {

std::vector<std::string_view> splitText(std::string_view text, std::string_view separator,
                                        std::optional<std::size_t> limit) {
    VELMORAND_PRECONDITION(!separator.empty(), "splitText needs a separator");
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // With limit 1, "a,b,c" is cut once into "a" and "b,c"; limit 0 makes no cut and returns the
    // whole text.
    for (std::size_t cuts = 0; !limit || cuts < *limit; ++cuts) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

}  // namespace platform
