#pragma once

// Facts about the machine the engine runs on.

#include <string>

namespace zaziziroda::ProcessInfo {

// The hardware model text that model recommendations are looked up by
// (the firmware's product name; overridable for tests and support).
std::string hwModel();

}  // namespace zaziziroda::ProcessInfo
