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
//   SingleInstance::Start start = SingleInstance::start(SingleInstance::defaultLockPath());
//   if (!start.message.empty()) print(start.message);
//   if (!start.guard) return start.exitStatus;
//   ... watch start.guard->requestDescriptor(); when readable:
//   start.guard->answerRequests([&] { showTheMenu(); });
//
// The requests are read on a thread of the guard's own, so a slow or silent
// asker never holds the thread that answers: that thread only sees whole
// requests. Create and use the guard on one thread (the main one, at start);
// the reading thread ends with it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmorand::ui {

class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/velmorand.lock, else velmorand.lock in the folder
    // velmorand-<uid> of the system's temporary folder (made by acquire).
    // The temporary folder is the one TMPDIR (or TMP, TEMP, TEMPDIR) names,
    // else /tmp, whether it exists or not: acquire() says what to do when
    // it does not. Never throws.
    static std::filesystem::path defaultLockPath();
    // The socket the holder of a lock listens on: the lock's path with the
    // extension ".socket".
    static std::filesystem::path requestSocketPath(const std::filesystem::path& lockPath);
    // Why no socket can be made beside the lock (its path is longer than a
    // local socket's address takes), for the console; empty when one can.
    static std::string requestSocketProblem(const std::filesystem::path& lockPath);

    // What a start of the application does about the guard: run holding it,
    // or end with the exit status. `message` is for the console (one line,
    // empty when there is nothing to say); it may come with a held guard
    // (a notice). Ends with status 0 when the running one was brought
    // forward, else 1: the lock cannot be kept safely, or the running one
    // cannot be asked or did not answer within `timeout`. Each message says
    // what the user can do.
    struct Start;
    static Start start(const std::filesystem::path& lockPath,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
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
    // With the lock held: what does not work and what to do (later starts
    // cannot reach this one), for the console without a final full stop;
    // usually empty.
    const std::string& notice() const { return notice_; }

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
    std::string notice_;
    std::unique_ptr<Requests> requests_;
};

struct SingleInstance::Start {
    std::optional<SingleInstance> guard;  // held: run the application
    std::string message;
    int exitStatus = 0;  // when not held
};

}  // namespace velmorand::ui
