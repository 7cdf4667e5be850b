#include "app/ui/SingleInstance.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmorand::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";
// How long the holder gives a connection, from its acceptance, to say what
// it wants; a later start says it at once.
constexpr auto kRequestDeadline = std::chrono::milliseconds(1000);
// A request is one short line: anything longer is not one.
constexpr std::size_t kMaxRequestBytes = 16;
// Connections held at once, being read or waiting for their answer: more
// wait in the socket's queue until some are done.
constexpr std::size_t kMaxHeld = 32;

// A local socket's address holds at most this many bytes of path (and a NUL).
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

std::string ownRuntimeFolder() { return "/run/user/" + std::to_string(::geteuid()); }

// The variables that choose the system's temporary folder, in the order the
// C++ library reads them.
constexpr const char* kTemporaryVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

std::filesystem::path withoutTrailingSlash(const char* text) {
    std::filesystem::path path = std::filesystem::path(text).lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

// Which variable chose the lock's folder, so a refusal can name what to
// change: XDG_RUNTIME_DIR names the folder itself, a temporary-folder
// variable the folder it is made in. Empty when none did (a path given as is).
struct Origin {
    std::string variable;
    bool namesTheFolder = false;  // else it names the folder's parent
};

Origin originOf(const std::filesystem::path& folder) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        if (withoutTrailingSlash(runtime) == folder.lexically_normal()) return {"XDG_RUNTIME_DIR", true};
        return {};  // the temporary folder was not used
    }
    for (const char* name : kTemporaryVariables) {
        if (const char* value = std::getenv(name); value && *value) {
            if (withoutTrailingSlash(value) == folder.lexically_normal().parent_path()) return {name, false};
            return {};
        }
    }
    return {};
}

// What the user can do about a lock folder that cannot be used.
std::string adviceFor(const Origin& origin) {
    if (origin.variable == "XDG_RUNTIME_DIR") {
        std::string own;
        struct stat info {};
        if (::stat(ownRuntimeFolder().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
            own = " (" + ownRuntimeFolder() + ")";
        }
        return "set XDG_RUNTIME_DIR to your own runtime folder" + own +
               " or another folder only you can enter, or unset it";
    }
    std::string text = "set XDG_RUNTIME_DIR to a folder only you can enter";
    if (!origin.variable.empty()) text += ", or set " + origin.variable + " to another folder";
    return text;
}

// The folder as the messages name it: with the variable that chose it.
std::string named(const std::filesystem::path& folder, const Origin& origin) {
    if (origin.namesTheFolder) return folder.string() + " (named by " + origin.variable + ")";
    return folder.string();
}

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Whether the process at the other end of a connected socket runs as this
// user (the credentials it had when it connected or listened).
bool peerIsThisUser(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
           credentials.uid == ::geteuid();
}

// Waits until the descriptor is readable; false on time-out or error.
bool waitReadable(int descriptor, int milliseconds) {
    pollfd entry{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Reads one short line (up to and with its newline) within the time-out;
// empty when the other end closed without a word.
std::string readLine(int descriptor, Clock::time_point deadline) {
    std::string line;
    char buffer[32];
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !waitReadable(descriptor, int(left))) break;
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, std::size_t(got));
    }
    return line;
}

void writeAll(int descriptor, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::send(descriptor, text, left, MSG_NOSIGNAL);
        if (written <= 0) return;
        text += written;
        left -= std::size_t(written);
    }
}

// Opens the folder of the lock, making it when missing. It must be this
// user's, closed to everyone else and not a link: else -1, and `problem` says
// what is wrong and what to do.
int openPrivateFolder(const std::filesystem::path& folder, std::string& problem) {
    const Origin origin = originOf(folder);
    const std::string advice = adviceFor(origin);
    const std::string name = named(folder, origin);
    // A folder that XDG_RUNTIME_DIR names is not Velmorand's to have removed
    // (another user's runtime folder, as after su or sudo, which keep the
    // variable): only the variable is wrong.
    const std::string removeOr = origin.namesTheFolder ? advice : "remove it, or " + advice;
    const auto belongsToAnother = [&](uid_t owner) {
        problem = name + " belongs to another user (uid " + std::to_string(owner) + ")";
        problem += origin.namesTheFolder ? "; " + advice
                                         : ", who could stop Velmorand from starting or answer in its place; ask the "
                                           "administrator to remove it, or " + advice;
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        const std::string parent = folder.parent_path().string();
        problem = "cannot create the folder " + name + " for the single-instance lock";
        if (error != ENOENT && error != ENOTDIR) {
            problem += " in " + parent + ": " + std::strerror(error) + "; " + advice;
        } else if (origin.variable.empty() || origin.namesTheFolder) {
            problem += ": its parent folder " + parent + (error == ENOENT ? " does not exist" : " is not a folder") +
                       "; " + (origin.namesTheFolder ? advice : "create it, or " + advice);
        } else {  // the temporary folder that a variable names is missing
            problem += ": " + origin.variable + " names " + parent +
                       (error == ENOENT ? ", which does not exist" : ", which is not a folder") + "; create it, set " +
                       origin.variable + " to an existing folder or unset it, or set XDG_RUNTIME_DIR to a folder "
                       "only you can enter";
        }
        return -1;
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        struct stat info {};
        const bool seen = error == EACCES && ::lstat(folder.c_str(), &info) == 0;
        if (error == ELOOP || error == ENOTDIR) {
            problem = name + " is not a folder (a link or a file has its name); " + removeOr;
        } else if (seen && info.st_uid != ::geteuid()) {
            belongsToAnother(info.st_uid);
        } else if (seen) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
            problem = "you may not open your own folder " + name + " (mode " + mode +
                      "); restore its permissions with \"chmod 700 " + folder.string() + "\", or " + advice;
        } else {
            problem = "cannot open the folder " + name + ": " + std::strerror(error) + "; " + advice;
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        problem = "cannot look at the folder " + name + ": " + std::strerror(errno);
    } else if (info.st_uid != ::geteuid()) {
        belongsToAnother(info.st_uid);
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        problem = name + " is open to other users (mode " + mode +
                  "), who could stop Velmorand from starting or answer in its place; " +
                  (origin.namesTheFolder ? "close it with \"chmod 700 " + folder.string() + "\", or " + advice
                                         : "remove it (Velmorand makes it again, private), or " + advice);
    }
    if (problem.empty()) return descriptor;
    ::close(descriptor);
    return -1;
}

// Opens (making it when missing) the lock file in a private folder: a
// regular file of this user's, never a link. Else -1 and `problem`.
int openLockFile(int folder, const std::filesystem::path& lockPath, std::string& problem) {
    const int descriptor = ::openat(folder, lockPath.filename().c_str(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        problem = errno == ELOOP ? "the lock file " + lockPath.string() + " is a link; remove it and start again"
                                 : "cannot open the lock file " + lockPath.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        problem = "cannot look at the lock file " + lockPath.string() + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "the lock file " + lockPath.string() + " is not a regular file; remove it and start again";
    } else if (info.st_uid != ::geteuid()) {
        problem = "the lock file " + lockPath.string() + " belongs to another user (uid " +
                  std::to_string(info.st_uid) + "); remove it and start again";
    }
    if (problem.empty()) return descriptor;
    ::close(descriptor);
    return -1;
}

void nudge(int eventDescriptor) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventDescriptor, &one, sizeof one);
}

void drain(int eventDescriptor) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(eventDescriptor, &count, sizeof count);
}

}  // namespace

// The listening socket and the thread that reads what later starts send: it
// waits on every connection at once, each within its deadline, and hands
// the connections whose request is whole to the owner's thread.
class SingleInstance::Requests {
public:
    // Takes the listening socket; throws when the thread or its event
    // descriptors cannot be made (the socket is then closed and removed).
    Requests(int listener, std::filesystem::path socketPath)
        : listener_(listener), socketPath_(std::move(socketPath)) {
        ready_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        control_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        try {
            if (ready_ < 0 || control_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
            // Signals go to the application's threads, never to this one.
            sigset_t all, previous;
            sigfillset(&all);
            ::pthread_sigmask(SIG_SETMASK, &all, &previous);
            try {
                thread_ = std::thread([this] { run(); });
            } catch (...) {
                ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                throw;
            }
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        } catch (...) {
            closeAll();
            throw;
        }
    }
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;
    ~Requests() {
        stopping_ = true;
        nudge(control_);
        thread_.join();
        for (const int connection : whole_) ::close(connection);
        closeAll();
    }

    int readyDescriptor() const { return ready_; }

    // The connections whose request "show" is whole, oldest first.
    std::vector<int> take() {
        drain(ready_);
        std::vector<int> taken;
        {
            const std::lock_guard lock(mutex_);
            taken.swap(whole_);
        }
        if (!taken.empty()) nudge(control_);  // room again for more
        return taken;
    }

private:
    struct Pending {
        int connection;
        Clock::time_point deadline;
        std::string line;
    };

    void closeAll() {
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(socketPath_.c_str());
        }
        if (ready_ >= 0) ::close(ready_);
        if (control_ >= 0) ::close(control_);
    }

    std::size_t waiting() {
        const std::lock_guard lock(mutex_);
        return whole_.size();
    }

    // Reads what the connection has sent so far: true while it may still
    // become a request, false when it is done with (handed on or closed).
    bool readSome(Pending& pending) {
        char buffer[kMaxRequestBytes];
        const ssize_t got = ::recv(pending.connection, buffer, kMaxRequestBytes - pending.line.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (got > 0) pending.line.append(buffer, std::size_t(got));
        const auto newline = pending.line.find('\n');
        if (got > 0 && newline == std::string::npos && pending.line.size() < kMaxRequestBytes) return true;
        if (newline != std::string::npos && pending.line.compare(0, newline + 1, kShowRequest) == 0) {
            {
                const std::lock_guard lock(mutex_);
                whole_.push_back(pending.connection);
            }
            nudge(ready_);
        } else {
            ::close(pending.connection);  // closed, failed, or not a request
        }
        return false;
    }

    void acceptSome(std::vector<Pending>& pending, std::size_t room) {
        for (; room > 0; --room) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0) return;  // none waiting (or a connection that went away)
            if (!peerIsThisUser(connection)) {
                ::close(connection);
                continue;
            }
            pending.push_back({connection, Clock::now() + kRequestDeadline, {}});
        }
    }

    void run() {
        std::vector<Pending> pending;
        std::vector<pollfd> watched;
        while (!stopping_) {
            // Accepting only while there is room bounds what one wake-up takes.
            const bool room = pending.size() + waiting() < kMaxHeld;
            watched.assign({{control_, POLLIN, 0}, {room ? listener_ : -1, POLLIN, 0}});
            int timeout = -1;  // none pending: until something happens
            if (!pending.empty()) {
                Clock::time_point first = pending.front().deadline;
                for (const Pending& p : pending) {
                    watched.push_back({p.connection, POLLIN, 0});
                    first = std::min(first, p.deadline);
                }
                timeout = int(std::max<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count(), 0));
            }
            if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) break;
            if (watched[0].revents != 0) drain(control_);
            const auto now = Clock::now();
            std::vector<Pending> still;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                Pending& p = pending[i];
                if (watched[i + 2].revents != 0 && !readSome(p)) continue;
                if (now >= p.deadline) {
                    ::close(p.connection);  // too slow, or silent
                    continue;
                }
                still.push_back(std::move(p));
            }
            pending.swap(still);
            const std::size_t held = pending.size() + waiting();
            if (watched[1].revents != 0 && held < kMaxHeld) acceptSome(pending, kMaxHeld - held);
        }
        for (const Pending& p : pending) ::close(p.connection);
    }

    int listener_ = -1;
    std::filesystem::path socketPath_;
    int ready_ = -1;    // readable while `whole_` has connections
    int control_ = -1;  // wakes the thread: to stop, or room again
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> whole_;
    std::thread thread_;
};

std::filesystem::path SingleInstance::defaultLockPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return std::filesystem::path(runtime) / "velmorand.lock";
    }
    // The temporary folder as the C++ library chooses it, but taken as it is
    // named: one that does not exist is reported by acquire(), which can say
    // what to do, instead of thrown here.
    std::filesystem::path temporary = "/tmp";
    for (const char* name : kTemporaryVariables) {
        if (const char* value = std::getenv(name); value && *value) {
            temporary = value;
            break;
        }
    }
    return temporary / ("velmorand-" + std::to_string(::geteuid())) / "velmorand.lock";
}

std::filesystem::path SingleInstance::requestSocketPath(const std::filesystem::path& lockPath) {
    return std::filesystem::path(lockPath).replace_extension(".socket");
}

std::string SingleInstance::requestSocketProblem(const std::filesystem::path& lockPath) {
    const std::string path = requestSocketPath(lockPath).string();
    if (path.size() <= kMaxSocketPath) return {};
    return "the path of its socket, " + path + ", is " + std::to_string(path.size()) +
           " bytes long, and a local socket takes at most " + std::to_string(kMaxSocketPath);
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& lockPath) {
    std::string problem;
    const int folder = openPrivateFolder(lockPath.has_parent_path() ? lockPath.parent_path() : ".", problem);
    if (folder < 0) return SingleInstance(-1, problem);
    const int descriptor = openLockFile(folder, lockPath, problem);
    ::close(folder);
    if (descriptor < 0) return SingleInstance(-1, problem);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return SingleInstance(-1, {});
    }
    SingleInstance instance(descriptor, {});
    // Only the lock's holder binds the socket, so a file left by a holder that
    // died is stale and can go.
    sockaddr_un address;
    const std::filesystem::path socketPath = requestSocketPath(lockPath);
    if (!socketAddress(socketPath, address)) {
        instance.notice_ = "later starts cannot bring this Velmorand forward: " + requestSocketProblem(lockPath) +
                           "; set XDG_RUNTIME_DIR (or TMPDIR) to a shorter folder before the next start";
        return instance;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return instance;
    ::unlink(socketPath.c_str());
    // The folder is private already; the socket is too, should it ever not be.
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::chmod(socketPath.c_str(), 0600) == 0;
    if (!bound || ::listen(listener, int(kMaxHeld)) != 0) {
        ::close(listener);
        if (bound) ::unlink(socketPath.c_str());
        return instance;
    }
    try {
        instance.requests_ = std::make_unique<Requests>(listener, socketPath);
    } catch (const std::exception&) {
        // No thread: the lock is held all the same; later starts get no answer.
    }
    return instance;
}

bool SingleInstance::askToShow(const std::filesystem::path& lockPath, std::chrono::milliseconds timeout) {
    sockaddr_un address;
    if (!socketAddress(requestSocketPath(lockPath), address)) return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0) return false;
        // A holder whose queue is full would keep connect waiting: no longer
        // than the time-out.
        const long long left = std::max<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count(), 1);
        timeval wait{};
        wait.tv_sec = static_cast<time_t>(left / 1000000);
        wait.tv_usec = static_cast<suseconds_t>(left % 1000000);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (!peerIsThisUser(connection)) {  // another user's socket: never believe it
                ::close(connection);
                return false;
            }
            writeAll(connection, kShowRequest);
            const std::string answer = readLine(connection, deadline);
            ::close(connection);
            if (answer == kShownAnswer) return true;
            // Closed without a word (the holder had no room, or took too
            // long to read us): ask again while there is time.
            if (!answer.empty() || Clock::now() >= deadline) return false;
        } else {
            ::close(connection);
        }
        // The holder may be starting and not listening yet.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::Start SingleInstance::start(const std::filesystem::path& lockPath, std::chrono::milliseconds timeout) {
    Start start;
    SingleInstance guard = acquire(lockPath);
    if (guard.acquired()) {
        if (!guard.notice_.empty()) start.message = "velmorand: note: " + guard.notice_ + ".";
        start.guard.emplace(std::move(guard));
        return start;
    }
    start.exitStatus = 1;
    if (guard.lockFileUnusable()) {
        start.message = "velmorand: " + guard.problem() + ".";
        return start;
    }
    // The holder cannot have a socket at a path too long for one: asking it
    // would only wait for the time-out and blame it.
    if (const std::string unreachable = requestSocketProblem(lockPath); !unreachable.empty()) {
        start.message = "Velmorand is already running, but cannot be asked to bring its menu forward: " + unreachable +
                        ". Quit it from its menu, then set XDG_RUNTIME_DIR (or TMPDIR) to a shorter folder before "
                        "you start Velmorand again.";
        return start;
    }
    if (askToShow(lockPath, timeout)) {
        start.message = "Velmorand is already running: its menu was brought forward.";
        start.exitStatus = 0;
        return start;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g", seconds);
    start.message = std::string("Velmorand is already running, but did not answer within ") + waited +
                    (seconds == 1 ? " second" : " seconds") +
                    ". If its menu does not come up, end it (\"pkill -x velmorand\") and start it again.";
    return start;
}

int SingleInstance::requestDescriptor() const {
    return requests_ ? requests_->readyDescriptor() : -1;
}

void SingleInstance::answerRequests(const std::function<void()>& show) {
    if (!requests_) return;
    for (const int connection : requests_->take()) {
        if (show) show();
        ::send(connection, kShownAnswer, sizeof kShownAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(connection);
    }
}

SingleInstance::SingleInstance(int descriptor, std::string problem)
    : descriptor_(descriptor), problem_(std::move(problem)) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : descriptor_(other.descriptor_), problem_(std::move(other.problem_)), notice_(std::move(other.notice_)),
      requests_(std::move(other.requests_)) {
    other.descriptor_ = -1;
}

SingleInstance::~SingleInstance() {
    requests_.reset();
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace velmorand::ui
