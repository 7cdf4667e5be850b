#pragma once

// Full default lower-case mapping, independent of any locale: a character may
// map to several ("İ" U+0130 lower-cases to "i" followed by U+0307).

#include <string>
#include <string_view>

namespace platform::text {

// UTF-8 in and out; ill-formed bytes come out as U+FFFD.
std::string lowercased(std::string_view text);
// UTF-16 code units in and out.
std::u16string lowercased(std::u16string_view text);

}  // namespace platform::text
