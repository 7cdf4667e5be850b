#pragma once
// One running application per user session: the first process takes an
// exclusive lock on a file in the runtime folder and holds it until it ends
// (the kernel drops the lock when the process dies, so a crash never leaves a
// stale lock behind). A second start finds the lock taken and stops.
//
//   SingleInstance guard = SingleInstance::acquire(SingleInstance::defaultLockPath());
//   if (!guard.acquired()) { std::fputs("Velmorand is already running.\n", stderr); return 1; }
//
// Not thread-safe; create it once, on the main thread, at start.
#include <filesystem>

namespace velmorand::ui {

class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/velmorand.lock, else velmorand-<uid>.lock in the
    // system's temporary folder.
    static std::filesystem::path defaultLockPath();
    static SingleInstance acquire(const std::filesystem::path& lockPath);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    // False when another process holds the lock, or the lock file cannot be
    // opened at all (then we cannot tell, and refuse to start twice rather
    // than risk it: see lockFileUnusable()).
    bool acquired() const { return descriptor_ >= 0; }
    bool lockFileUnusable() const { return unusable_; }

private:
    SingleInstance(int descriptor, bool unusable) : descriptor_(descriptor), unusable_(unusable) {}
    int descriptor_ = -1;
    bool unusable_ = false;
};

}  // namespace velmorand::ui
