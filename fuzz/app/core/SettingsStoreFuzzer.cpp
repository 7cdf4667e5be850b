// Feeds arbitrary bytes to the settings store as its file. The store must
// take the file or set it aside at once, and a change must reach the disk
// with every entry it took kept as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/JsonSettingsStore.h"
#include "fuzz/ScratchFolder.h"
#include "platform/base/Logger.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
    static const fs::path path = fuzzing::scratchFolder("settings");
    return path;
}

bool wasSetAside() {
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogCallback([](const platform::LogRecord&) {});  // set-aside lines are expected
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
    const fs::path file = folder() / "settings.json";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    constexpr const char* kKey = "VelmorandModelName";
    {
        app::JsonSettingsStore store(file);
        store.setValue(kKey, std::string("openai_whisper-base"));
        if (!store.persists()) std::abort();
    }
    app::JsonSettingsStore again(file);
    if (again.value(kKey) != platform::desktop::SettingsValue{std::string("openai_whisper-base")}) std::abort();
    if (wasSetAside()) return 0;

    // Taken: every other entry reads back exactly as the file had it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto original = nlohmann::ordered_json::parse(text, nullptr, false);
    if (original.is_discarded() || !original.is_object()) std::abort();
    for (const auto& [key, value] : original.items()) {
        if (key == kKey) continue;
        if (again.storedText(key) != value.dump()) std::abort();
    }
    return 0;
}
