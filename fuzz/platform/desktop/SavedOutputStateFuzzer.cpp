// The saved output state is read back at start-up after a crash: any text
// must parse or be refused without harm, and whatever parses must survive
// writing and reading again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/linux/PulseOutputVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = platform::desktop::parseSavedOutputState(text);
    if (!state) return 0;
    const auto again = platform::desktop::parseSavedOutputState(platform::desktop::formatSavedOutputState(*state));
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
