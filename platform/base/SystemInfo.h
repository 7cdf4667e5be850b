#pragma once

// Facts about the machine and the process: resident memory and the hardware
// model text that model recommendations are looked up by.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace platform
