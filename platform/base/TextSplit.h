#pragma once

// Cutting text at a separator, for the places that read lists out of
// environment variables, paths, headers and template text.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The pieces of `text` between the occurrences of `separator`, in order, as
// views into `text`. Empty pieces stay: "a,,b" gives "a", "", "b" and ""
// gives one empty piece. With a `limit`, at most that many cuts are made and
// the last piece holds the rest. Precondition: `separator` is not empty.
std::vector<std::string_view> splitText(std::string_view text, std::string_view separator,
                                        std::optional<std::size_t> limit = std::nullopt);

}  // namespace platform
