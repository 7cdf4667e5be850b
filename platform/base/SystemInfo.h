#pragma once

// Facts about the machine and the process: resident memory, the hardware
// model text that model recommendations are looked up by, the processor as
// Linux describes it, and kernel parameters by name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

// The process's resident memory in whole mebibytes (fractions dropped), from
// /proc/self/statm; 0 when it cannot be read.
std::uint64_t residentMemoryMiB() noexcept;
// The same from a statm-format file, for tests.
std::uint64_t residentMemoryMiB(const std::filesystem::path& statmPath) noexcept;

// The machine's model name, trimmed of surrounding white space; empty when
// unknown. In order of precedence: the override set below, the environment
// variable VELMORAND_HARDWARE_MODEL when non-empty, the firmware's product
// name (/sys/class/dmi/id/product_name). The environment and firmware are
// read once, on first use; the override applies from the moment it is set.
std::string hardwareModel();

// Replaces the hardware model for the rest of the process (tests, support
// diagnostics); nullopt returns to the machine's own. Trimmed like the rest.
void setHardwareModelOverride(std::optional<std::string> model);

// The resolution hardwareModel() performs, from an environment value (null
// when unset) and a product-name file.
std::string readHardwareModel(const char* environmentValue,
                              const std::filesystem::path& productNamePath);

// The processor as /proc/cpuinfo and the scheduler describe it. An empty
// text or an absent count where the machine does not say (cpuinfo on many
// ARM machines names no model, none names cores without topology fields).
struct ProcessorFacts {
    std::string name;    // "model name", else "Processor", else "cpu model"
    std::string vendor;  // "vendor_id", else "CPU implementer" (a code)
    std::string family;  // "cpu family", else "CPU architecture"
    // Physical cores among the CPUs this process may run on: distinct
    // ("physical id", "core id") pairs.
    std::optional<std::uint32_t> cores;
    // Logical CPUs this process may run on: its affinity mask, else the
    // CPUs online.
    std::optional<std::uint32_t> threads;

    friend bool operator==(const ProcessorFacts&, const ProcessorFacts&) = default;
};

// The machine's, read once on first use.
const ProcessorFacts& processorFacts();
// The same from cpuinfo text and the set of CPU numbers the process may run
// on (empty: every CPU the text lists). Threads here count the listed CPUs
// in the set.
ProcessorFacts parseProcessorFacts(std::string_view cpuinfo, const std::set<std::uint32_t>& allowedCpus);

// A kernel parameter by its dotted name ("kernel.ostype" is the file
// /proc/sys/kernel/ostype), trimmed of surrounding white space; empty when
// there is no such parameter or the name is not a plain dotted name (an
// empty part, "..", or a "/" is never looked up). `root` replaces /proc/sys
// for tests.
std::string systemParameter(std::string_view name);
std::string systemParameter(std::string_view name, const std::filesystem::path& root);

}  // namespace platform
