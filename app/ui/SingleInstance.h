#pragma once
// One running application per user session: the first process takes an
// exclusive lock on a file in the runtime folder and holds it until it ends
// (the kernel drops the lock when the process dies, so a crash never leaves a
// stale lock behind). A second start finds the lock taken and asks the first
// process, over a socket beside the lock, to bring itself forward.
//
//   SingleInstance guard = SingleInstance::acquire(SingleInstance::defaultLockPath());
//   if (!guard.acquired()) return SingleInstance::askToShow(path) ? 0 : 1;
//   ... watch guard.requestDescriptor(); when readable:
//   guard.answerRequest([&] { showTheMenu(); });
//
// Not thread-safe; create it once, on the main thread, at start.
#include <chrono>
#include <filesystem>
#include <functional>

namespace velmorand::ui {

class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/velmorand.lock, else velmorand-<uid>.lock in the
    // system's temporary folder.
    static std::filesystem::path defaultLockPath();
    // The socket the holder of a lock listens on: the lock's path with the
    // extension ".socket".
    static std::filesystem::path requestSocketPath(const std::filesystem::path& lockPath);
    // Takes the lock; its holder starts listening for later starts at once,
    // so they queue until it answers.
    static SingleInstance acquire(const std::filesystem::path& lockPath);
    // From a later start: asks the holder of the lock to show itself and
    // answers whether it said it did within the time-out (false when nobody
    // listens, e.g. a holder that cannot answer).
    static bool askToShow(const std::filesystem::path& lockPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    // False when another process holds the lock, or the lock file cannot be
    // opened at all (then we cannot tell, and refuse to start twice rather
    // than risk it: see lockFileUnusable()).
    bool acquired() const { return descriptor_ >= 0; }
    bool lockFileUnusable() const { return unusable_; }

    // The listening socket (readable when a later start asks), or -1 when
    // the lock is not held or the socket could not be made.
    int requestDescriptor() const { return listener_; }
    // Takes the requests waiting on the socket without blocking: `show` runs
    // once per request that asks for it, before the asker is told so.
    void answerRequests(const std::function<void()>& show);

private:
    SingleInstance(int descriptor, bool unusable) : descriptor_(descriptor), unusable_(unusable) {}
    int descriptor_ = -1;
    bool unusable_ = false;
    int listener_ = -1;
    std::filesystem::path socketPath_;
};

}  // namespace velmorand::ui
