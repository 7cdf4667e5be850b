#include "app/ui/SingleInstance.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace velmorand::ui {

std::filesystem::path SingleInstance::defaultLockPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::filesystem::path(runtime) / "velmorand.lock";
    }
    return std::filesystem::temp_directory_path() / ("velmorand-" + std::to_string(::getuid()) + ".lock");
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& lockPath) {
    const int descriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return SingleInstance(-1, true);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return SingleInstance(-1, false);
    }
    return SingleInstance(descriptor, false);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : descriptor_(other.descriptor_), unusable_(other.unusable_) {
    other.descriptor_ = -1;
}

SingleInstance::~SingleInstance() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace velmorand::ui
