#pragma once

// Full, locale-independent Unicode case mapping ("ß" upper-cases to "SS").

#include <string>
#include <string_view>

namespace jinja {

std::string toUpperCase(std::string_view text);
std::string toLowerCase(std::string_view text);
// Each word's first character in title case and the rest in lower case.
std::string toTitleCase(std::string_view text);

}  // namespace jinja
