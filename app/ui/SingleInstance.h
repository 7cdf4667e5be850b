#pragma once
// One running application per user session: the first process takes an
// exclusive lock on a file in a private folder and holds it until it ends
// (the kernel drops the lock when the process dies, so a crash never leaves a
// stale lock behind). A second start finds the lock taken and asks the first
// process, over a socket beside the lock, to bring itself forward.
//
// Another user must not be able to stop the start or answer in its place, so
// the lock's folder must be this user's own and closed to everyone else
// (owned by this user, no permission bits for group or others, not a link);
// a folder that is not is refused, never repaired or used. The lock file must
// be a regular file of this user's. Both ends of the socket check that the
// other runs as this user before they trust it.
//
//   SingleInstance guard = SingleInstance::acquire(SingleInstance::defaultLockPath());
//   if (guard.lockFileUnusable()) { print(guard.problem()); return 1; }
//   if (!guard.acquired()) return SingleInstance::askToShow(path) ? 0 : 1;
//   ... watch guard.requestDescriptor(); when readable:
//   guard.answerRequests([&] { showTheMenu(); });
//
// The requests are read on a thread of the guard's own, so a slow or silent
// asker never holds the thread that answers: that thread only sees whole
// requests. Create and use the guard on one thread (the main one, at start);
// the reading thread ends with it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmorand::ui {

class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/velmorand.lock, else velmorand.lock in the folder
    // velmorand-<uid> of the system's temporary folder (made by acquire).
    static std::filesystem::path defaultLockPath();
    // The socket the holder of a lock listens on: the lock's path with the
    // extension ".socket".
    static std::filesystem::path requestSocketPath(const std::filesystem::path& lockPath);
    // Takes the lock, making its folder (mode 0700, the last part of the
    // path only) when it is missing. Its holder starts listening for later
    // starts at once, so they queue until it answers.
    static SingleInstance acquire(const std::filesystem::path& lockPath);
    // From a later start: asks the holder of the lock to show itself and
    // answers whether it said it did within the time-out (false when nobody
    // listens, when the one listening is another user, or when the holder
    // does not answer).
    static bool askToShow(const std::filesystem::path& lockPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    // False when another process holds the lock, or the lock cannot be kept
    // safely at all (then we cannot tell, and refuse to start twice rather
    // than risk it: see lockFileUnusable()).
    bool acquired() const { return descriptor_ >= 0; }
    bool lockFileUnusable() const { return !problem_.empty(); }
    // Why the lock cannot be kept, and what the user can do about it (for
    // the console, without a final full stop); empty when it can.
    const std::string& problem() const { return problem_; }

    // Readable while whole requests of later starts wait to be answered; -1
    // when the lock is not held or the socket could not be made.
    int requestDescriptor() const;
    // Answers the requests waiting, without blocking: `show` runs once per
    // request, before the asker is told so. At most a bounded number of
    // connections are held at once, so one call answers at most that many.
    void answerRequests(const std::function<void()>& show);

private:
    class Requests;
    SingleInstance(int descriptor, std::string problem);
    int descriptor_ = -1;
    std::string problem_;
    std::unique_ptr<Requests> requests_;
};

}  // namespace velmorand::ui
