/*
 * Each fact is forwarded to the platform layer. Processor facts all come from one record, and an
 * absent optional count becomes the empty text rather than a number.
 */
#include "ZazizirOda/core/ProcessInfo.h"

#include "platform/base/SystemInfo.h"

namespace zaziziroda::ProcessInfo {

namespace {

std::string count(const std::optional<std::uint32_t>& value) { return value ? std::to_string(*value) : std::string(); }

}  // namespace

std::string hwModel() { return platform::hardwareModel(); }

std::string processor() { return platform::processorFacts().name; }

std::string cores() { return count(platform::processorFacts().cores); }

std::string threads() { return count(platform::processorFacts().threads); }

std::string vendor() { return platform::processorFacts().vendor; }

std::string family() { return platform::processorFacts().family; }

std::string stringFromSysctl(std::string_view name) { return platform::systemParameter(name); }

}  // namespace zaziziroda::ProcessInfo
