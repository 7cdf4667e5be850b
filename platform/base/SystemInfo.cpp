/*
 * Reads machine and process facts from /proc, /sys and the environment, each through a function
 * that takes a path (so tests can point elsewhere) and a no-argument wrapper over the real
 * location. The hardware model and the processor facts are computed once into function-local
 * statics. Only the hardware-model override can change afterwards; it is guarded by a mutex and
 * checked before the cached value on every call. cpuinfo parsing groups lines into blocks
 * separated by blank lines, and the text facts come from the first allowed blocks.
 */
#include "platform/base/SystemInfo.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// Empty or all-blank text gives an empty string; otherwise the span from the first to the last
// non-blank character, e.g. "  x y\n" gives "x y".
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Shared by hardwareModel and setHardwareModelOverride; the mutex guards only `model`.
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
        // statm's first two fields are total and resident size in pages; a missing or non-numeric
        // field gives 0.
        if (!(statm >> sizePages >> residentPages)) return 0;
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pageSize <= 0) return 0;
        // Pages times page size, shifted right by 20 to whole MiB: 5000 resident pages of 4096
        // bytes are 20,480,000 bytes, which gives 19.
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
        // An environment value of only blanks counts as unset and falls through to the firmware
        // file.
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
        // The inner scope releases the lock before the static below is reached, so the one-time
        // read of environment and firmware never runs while the override mutex is held.
        if (state.model) return *state.model;
    }
    // Initialized once, thread-safely, by the first call that gets here; later changes to the
    // environment or the file are not seen.
    static const std::string machine =
        readHardwareModel(std::getenv("VELMORAND_HARDWARE_MODEL"), "/sys/class/dmi/id/product_name");
    return machine;
}

void setHardwareModelOverride(std::optional<std::string> model) {
    // Trimmed before storing, so " X " reads back as "X"; a value that trims to empty stays set
    // and makes hardwareModel return empty.
    if (model) model = trimmed(*model);
    HardwareModelOverride& state = hardwareModelOverride();
    std::lock_guard lock(state.mutex);
    state.model = std::move(model);
}

namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return {};
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace

ProcessorFacts parseProcessorFacts(std::string_view cpuinfo, const std::set<std::uint32_t>& allowedCpus) {
    // One block per logical CPU; the text fields are the first CPU's that
    // the process may use (they are the same on every CPU of one machine).
    std::map<std::string, std::string> first;
    // Distinct (physical id, core id) pairs; the same core id under two packages counts as two
    // cores.
    std::set<std::pair<std::string, std::string>> coreIds;
    std::uint32_t cpus = 0;
    // Cleared when an allowed CPU block lacks either topology field; one gap withholds the core
    // count entirely rather than undercounting.
    bool coreIdsComplete = true;

    std::map<std::string, std::string> block;
    const auto closeBlock = [&] {
        if (block.empty()) return;
        const auto number = block.find("processor");
        // With an empty allowed set every block counts, even one without a numeric "processor"
        // line; with a non-empty set such blocks are skipped.
        bool allowed = allowedCpus.empty();
        if (number != block.end()) {
            try {
                allowed = allowed || allowedCpus.contains(static_cast<std::uint32_t>(std::stoul(number->second)));
            } catch (const std::exception&) {
                // A "processor" line that is no number (some ARM kernels
                // describe the chip there): not a CPU entry.
            }
        }
        if (allowed) {
            // Only blocks with a processor line count as CPUs; a block without one still
            // contributes its fields.
            if (number != block.end()) ++cpus;
            // emplace never overwrites, so each key keeps the value from the first allowed block
            // that had it.
            for (const auto& [key, value] : block) first.emplace(key, value);
            const auto package = block.find("physical id"), core = block.find("core id");
            if (package != block.end() && core != block.end()) {
                coreIds.emplace(package->second, core->second);
            } else if (number != block.end()) {
                coreIdsComplete = false;
            }
        }
        block.clear();
    };
    std::size_t start = 0;
    // `<=` also visits the empty piece after a final newline, which closes the last block; a final
    // unterminated line with a colon leaves through the break below.
    while (start <= cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', start);
        if (end == std::string_view::npos) end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // Only blank lines separate blocks; a non-blank line without a colon is ignored.
            if (trimmed(line).empty()) closeBlock();
            continue;
        }
        // emplace keeps the first value when a key repeats within one block.
        block.emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        if (end == cpuinfo.size()) break;
    }
    closeBlock();

    const auto field = [&](std::initializer_list<const char*> keys) -> std::string {
        for (const char* key : keys) {
            const auto found = first.find(key);
            if (found != first.end() && !found->second.empty()) return found->second;
        }
        return {};
    };
    ProcessorFacts facts;
    facts.name = field({"model name", "Processor", "cpu model"});
    facts.vendor = field({"vendor_id", "CPU implementer"});
    facts.family = field({"cpu family", "CPU architecture"});
    // Counts stay absent instead of 0 when nothing was found to count.
    if (cpus > 0) facts.threads = cpus;
    if (!coreIds.empty() && coreIdsComplete) facts.cores = static_cast<std::uint32_t>(coreIds.size());
    return facts;
}

const ProcessorFacts& processorFacts() {
    static const ProcessorFacts facts = [] {
        std::set<std::uint32_t> allowed;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // When sched_getaffinity fails, the allowed set stays empty, so parsing takes every CPU it
        // lists.
        const bool masked = ::sched_getaffinity(0, sizeof mask, &mask) == 0;
        if (masked) {
            for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &mask)) allowed.insert(cpu);
            }
        }
        ProcessorFacts read = parseProcessorFacts(readWhole("/proc/cpuinfo"), allowed);
        // Threads come from the affinity mask's size when it was read, else from the online count
        // from sysconf, else from the count the parse left.
        if (masked && !allowed.empty()) {
            read.threads = static_cast<std::uint32_t>(allowed.size());
        } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
            read.threads = static_cast<std::uint32_t>(online);
        }
        return read;
    }();
    return facts;
}

std::string systemParameter(std::string_view name, const std::filesystem::path& root) {
    std::filesystem::path path = root;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        // substr with npos as its length takes the rest of the name.
        const std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // An empty part rejects leading, trailing or doubled dots, and ".." too; with "/" and NUL
        // also refused, the path stays under root: "kernel..x" and "a/b" both give empty.
        if (part.empty() || part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos) {
            return {};
        }
        path /= std::string(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::error_code error;
    // is_regular_file follows links and, through `error`, reports false instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return {};
    return trimmed(readWhole(path));
}

std::string systemParameter(std::string_view name) { return systemParameter(name, "/proc/sys"); }

}  // namespace platform
