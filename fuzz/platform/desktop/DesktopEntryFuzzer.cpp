// An autostart entry is a file anyone with the user's rights may have
// edited: reading it must never fail, and every key it yields is trimmed
// and non-empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/linux/XdgLoginItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : platform::desktop::parseDesktopEntry(text)) {
        if (key.empty() || key.front() == ' ' || key.back() == ' ') std::abort();
        if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
    }
    return 0;
}
