#include "ZazizirOda/core/ProcessInfo.h"

#include "platform/base/SystemInfo.h"

namespace zaziziroda::ProcessInfo {

std::string hwModel() {
    return platform::hardwareModel();
}

}  // namespace zaziziroda::ProcessInfo
