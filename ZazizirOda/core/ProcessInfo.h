#pragma once

// Facts about the machine the engine runs on, as texts. Each is read once,
// on first use, and kept for the life of the process; safe from any thread.
// A fact the machine does not give is the empty text.
//
//   ProcessInfo::processor()   // "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"
//   ProcessInfo::threads()     // "8": the CPUs this process may run on
//   ProcessInfo::stringFromSysctl("kernel.ostype")   // "Linux"

#include <string>
#include <string_view>

namespace zaziziroda::ProcessInfo {

// The hardware model text that model recommendations are looked up by
// (the firmware's product name; overridable for tests and support).
std::string hwModel();
// The processor's model name ("model name" of /proc/cpuinfo, or what ARM
// and other kernels write in its place).
std::string processor();
// Physical cores among the CPUs this process may run on, in decimal.
std::string cores();
// Logical CPUs this process may run on (its affinity mask), in decimal.
std::string threads();
// The processor's maker ("vendor_id", or the implementer code on ARM).
std::string vendor();
// The processor family ("cpu family", or the architecture number on ARM).
std::string family();

// A kernel parameter by its dotted name, as the system's parameter tool
// names them ("kernel.ostype", "vm.swappiness"): its text without the
// trailing line break. Empty for a name the kernel does not have, and for
// one that is not a plain dotted name.
std::string stringFromSysctl(std::string_view name);

}  // namespace zaziziroda::ProcessInfo
