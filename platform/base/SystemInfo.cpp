#include "platform/base/SystemInfo.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

namespace platform {
namespace {

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

struct HardwareModelOverride {
    std::mutex mutex;
    std::optional<std::string> model;
};

HardwareModelOverride& hardwareModelOverride() {
    static HardwareModelOverride instance;
    return instance;
}

}  // namespace

std::uint64_t residentMemoryMiB(const std::filesystem::path& statmPath) noexcept {
    try {
        std::ifstream statm(statmPath);
        std::uint64_t sizePages = 0;
        std::uint64_t residentPages = 0;
        if (!(statm >> sizePages >> residentPages)) return 0;
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0) return 0;
        return residentPages * static_cast<std::uint64_t>(pageSize) >> 20;
    } catch (...) {
        return 0;
    }
}

std::uint64_t residentMemoryMiB() noexcept { return residentMemoryMiB("/proc/self/statm"); }

std::string readHardwareModel(const char* environmentValue,
                              const std::filesystem::path& productNamePath) {
    if (environmentValue != nullptr) {
        std::string fromEnvironment = trimmed(environmentValue);
        if (!fromEnvironment.empty()) return fromEnvironment;
    }
    std::ifstream file(productNamePath);
    if (!file) return {};
    std::ostringstream contents;
    contents << file.rdbuf();
    return trimmed(contents.str());
}

std::string hardwareModel() {
    {
        HardwareModelOverride& state = hardwareModelOverride();
        std::lock_guard lock(state.mutex);
        if (state.model) return *state.model;
    }
    static const std::string machine =
        readHardwareModel(std::getenv("VELMORAND_HARDWARE_MODEL"), "/sys/class/dmi/id/product_name");
    return machine;
}

void setHardwareModelOverride(std::optional<std::string> model) {
    if (model) model = trimmed(*model);
    HardwareModelOverride& state = hardwareModelOverride();
    std::lock_guard lock(state.mutex);
    state.model = std::move(model);
}

}  // namespace platform
