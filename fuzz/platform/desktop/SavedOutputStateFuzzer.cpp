// The saved output state is read back from its file at start-up after a
// crash: any content must be taken or refused (and removed) without harm,
// the file reader must agree with the parser, and whatever is taken must
// survive saving and loading again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/ScratchFolder.h"
#include "platform/base/Logger.h"
#include "platform/desktop/linux/PulseOutputVolume.h"

namespace {

const std::filesystem::path& stateFile() {
    static const std::filesystem::path path = fuzzing::scratchFolder("state") / "muted-output";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogCallback([](const platform::LogRecord&) {});  // refusals are logged, as expected
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = platform::desktop::parseSavedOutputState(text);
    std::ofstream(stateFile(), std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    const auto loaded = platform::desktop::loadSavedOutputState(stateFile());
    const bool withinBound = size <= platform::desktop::kMaxSavedOutputStateBytes;
    if (loaded != (withinBound ? parsed : std::nullopt)) std::abort();
    if (!loaded && std::filesystem::exists(stateFile())) std::abort();  // refused files are removed
    if (!loaded) return 0;

    if (!platform::desktop::saveOutputState(stateFile(), *loaded)) std::abort();
    const auto again = platform::desktop::loadSavedOutputState(stateFile());
    if (!again || !(*again == *loaded)) std::abort();
    return 0;
}
