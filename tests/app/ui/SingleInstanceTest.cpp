#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/SingleInstance.h"
#include "tests/app/ui/LocalSocket.h"

namespace velmorand::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A user id no process of the machine runs as: the other user of these tests.
constexpr uid_t kOtherUser = 65534;

// A folder only this user can enter, removed with its content at the end.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "velmorand-guard-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path lock() const { return path_ / "velmorand.lock"; }

private:
    fs::path path_;
};

// Sets environment variables (null: unset) and restores them at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old ? old : ""});
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const Saved& saved : saved_) {
            if (saved.set) ::setenv(saved.name, saved.value.c_str(), 1);
            else ::unsetenv(saved.name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

bool readable(int descriptor, int milliseconds) {
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

// Everything the other end sends until it closes (or 10 s pass).
std::string readToEnd(int connection) {
    std::string text;
    char buffer[64];
    while (readable(connection, 10000)) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, std::size_t(got));
    }
    return text;
}

// A child process that runs `body` as the other user, reporting through
// `report` (the write end of a pipe); killed when the test ends, however it
// ends.
class ChildAsOtherUser {
public:
    ChildAsOtherUser(int report, const std::function<void()>& body) {
        std::fflush(nullptr);  // nothing buffered is written twice
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::umask(0);
            if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
                [[maybe_unused]] const ssize_t ignored = ::write(report, "F", 1);
                ::_exit(1);
            }
            // Set after the change of user, which clears it: a test that dies
            // takes its children along.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            body();
            ::_exit(0);
        }
    }
    ~ChildAsOtherUser() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildAsOtherUser(const ChildAsOtherUser&) = delete;
    ChildAsOtherUser& operator=(const ChildAsOtherUser&) = delete;

private:
    pid_t pid_ = -1;
};

// Both ends of a pipe, closed at the end.
struct Pipe {
    Pipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2];
};

char awaitByte(int descriptor) {
    char byte = 0;
    if (!readable(descriptor, 10000) || ::read(descriptor, &byte, 1) != 1) return 0;
    return byte;
}

#define NEEDS_ROOT()                                                                                               \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a second user's files and processes are made with chown " \
                                          "and setresuid"

TEST(SingleInstanceTest, ASecondHolderIsRefusedUntilTheFirstEnds) {
    const PrivateFolder folder;
    {
        SingleInstance first = SingleInstance::acquire(folder.lock());
        ASSERT_TRUE(first.acquired()) << first.problem();
        const SingleInstance second = SingleInstance::acquire(folder.lock());
        EXPECT_FALSE(second.acquired());
        EXPECT_FALSE(second.lockFileUnusable()) << second.problem();
        SingleInstance moved(std::move(first));
        EXPECT_TRUE(moved.acquired());
        EXPECT_FALSE(SingleInstance::acquire(folder.lock()).acquired());
    }
    EXPECT_TRUE(SingleInstance::acquire(folder.lock()).acquired());
}

TEST(SingleInstanceTest, ALaterStartAsksTheHolderToShowItself) {
    const PrivateFolder folder;
    const fs::path lock = folder.lock();
    // A socket file left by a holder that died is replaced.
    std::ofstream(SingleInstance::requestSocketPath(lock)) << "stale";
    SingleInstance first = SingleInstance::acquire(lock);
    ASSERT_TRUE(first.acquired()) << first.problem();
    ASSERT_GE(first.requestDescriptor(), 0);
    int shown = 0;
    for (int round = 0; round < 2; ++round) {
        auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToShow(lock); });
        ASSERT_TRUE(readable(first.requestDescriptor(), 5000));
        first.answerRequests([&] { ++shown; });
        EXPECT_TRUE(asked.get());
        EXPECT_EQ(shown, round + 1);
    }
    first.answerRequests([&] { ++shown; });  // nothing waiting: returns at once
    EXPECT_EQ(shown, 2);
}

TEST(SingleInstanceTest, NobodyToAskOrNoAnswerIsFalse) {
    const PrivateFolder folder;
    const fs::path lock = folder.lock();
    EXPECT_FALSE(SingleInstance::askToShow(lock, 200ms));  // no holder at all
    {
        SingleInstance silent = SingleInstance::acquire(lock);  // holds, never answers
        ASSERT_TRUE(silent.acquired()) << silent.problem();
        EXPECT_FALSE(SingleInstance::askToShow(lock, 300ms));
    }
    EXPECT_FALSE(fs::exists(SingleInstance::requestSocketPath(lock))) << "the holder takes its socket with it";
}

// Where another user could reach the lock or the socket, nothing is made
// and the start is refused with a reason.
TEST(SingleInstanceTest, ALockPlaceOthersCouldReachIsRefused) {
    struct Case {
        const char* name;
        bool needsRoot;
        // Prepares `folder` (missing at first) and answers the lock's path.
        std::function<fs::path(const fs::path& folder)> prepare;
        const char* said;  // part of the problem told
    };
    // Makes `folder` with `mode` and answers the lock's path in it.
    const auto folderWithMode = [](const fs::path& folder, mode_t mode) {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), mode);
        return folder / "velmorand.lock";
    };
    const auto withMode = [&](mode_t mode) {
        return [&, mode](const fs::path& folder) { return folderWithMode(folder, mode); };
    };
    const Case cases[] = {
        {"a folder of another user", true,
         [&](const fs::path& folder) {
             const fs::path lock = folderWithMode(folder, 0700);
             EXPECT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
             return lock;
         },
         "belongs to another user (uid 65534)"},
        {"a folder anyone may write", false, withMode(0777), "is open to other users (mode 0777)"},
        {"a folder others may enter", false, withMode(0711), "is open to other users (mode 0711)"},
        {"a link to a private folder", false,
         [&](const fs::path& folder) {
             folderWithMode(folder.string() + "-target", 0700);
             fs::create_directory_symlink(folder.string() + "-target", folder);
             return folder / "velmorand.lock";
         },
         "is not a folder"},
        {"a file where the folder goes", false,
         [](const fs::path& folder) {
             std::ofstream(folder) << "planted";
             return folder / "velmorand.lock";
         },
         "is not a folder"},
        {"a missing parent", false, [](const fs::path& folder) { return folder / "deeper" / "velmorand.lock"; },
         "cannot create the folder"},
        {"a lock file of another user", true,
         [&](const fs::path& folder) {
             const fs::path lock = folderWithMode(folder, 0700);
             std::ofstream(lock) << "";
             EXPECT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
             return lock;
         },
         "belongs to another user (uid 65534)"},
        {"a lock file that is a link", false,
         [&](const fs::path& folder) {
             const fs::path lock = folderWithMode(folder, 0700);
             fs::create_symlink(folder / "elsewhere", lock);
             return lock;
         },
         "is a link"},
        {"a lock file that is a FIFO", false,
         [&](const fs::path& folder) {
             const fs::path lock = folderWithMode(folder, 0700);
             ::mkfifo(lock.c_str(), 0600);
             return lock;
         },
         "is not a regular file"},
    };
    const PrivateFolder base;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[ skipped  ] %s: needs root to make another user's files\n", c.name);
            continue;
        }
        const fs::path folder = base.path() / ("case-" + std::to_string(index++));
        const fs::path lock = c.prepare(folder);
        std::vector<fs::path> before;
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) before.push_back(entry.path());
        }
        const SingleInstance guard = SingleInstance::acquire(lock);
        EXPECT_FALSE(guard.acquired());
        EXPECT_TRUE(guard.lockFileUnusable());
        EXPECT_NE(guard.problem().find(c.said), std::string::npos) << guard.problem();
        EXPECT_EQ(guard.requestDescriptor(), -1);
        std::vector<fs::path> after;
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) after.push_back(entry.path());
        }
        EXPECT_EQ(after, before) << "nothing is made in a folder that is refused";
    }
}

TEST(SingleInstanceTest, TheLockLivesInTheRuntimeFolderElseInAPrivateOneItMakes) {
    {
        const ScopedEnvironment runtime{{"XDG_RUNTIME_DIR", "/run/user/4242"}};
        EXPECT_EQ(SingleInstance::defaultLockPath(), fs::path("/run/user/4242/velmorand.lock"));
    }
    const PrivateFolder temporary;
    const ScopedEnvironment none{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", temporary.path().c_str()}};
    const fs::path own = temporary.path() / ("velmorand-" + std::to_string(::geteuid()));
    EXPECT_EQ(SingleInstance::defaultLockPath(), own / "velmorand.lock");
    const mode_t mask = ::umask(0);  // the folder is private whatever the mask
    const SingleInstance guard = SingleInstance::acquire(SingleInstance::defaultLockPath());
    ::umask(mask);
    ASSERT_TRUE(guard.acquired()) << guard.problem();
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// Without a runtime folder, in a shared temporary folder where another user
// came first: that user planted lock files (world-writable, held) and
// sockets that answer every request, under the old names and in a folder
// named as ours. The start is refused with a reason, and their socket is
// never believed.
TEST(SingleInstanceTest, AnotherUserCannotStopTheStartOrAnswerInItsPlace) {
    NEEDS_ROOT();
    const PrivateFolder temporary;
    ::chmod(temporary.path().c_str(), 01777);  // as the system's temporary folder
    const ScopedEnvironment none{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", temporary.path().c_str()}};
    const std::string user = std::to_string(::geteuid());
    const std::string squat = (temporary.path() / ("velmorand-" + user)).string();
    const std::vector<std::string> locks = {(temporary.path() / ("velmorand-" + user + ".lock")).string(),
                                            squat + "/velmorand.lock"};
    const std::vector<std::string> sockets = {(temporary.path() / ("velmorand-" + user + ".socket")).string(),
                                              squat + "/velmorand.socket"};
    const Pipe pipe;
    const int* report = pipe.ends;
    const ChildAsOtherUser other(report[1], [&] {
        ::mkdir(squat.c_str(), 0777);
        std::vector<pollfd> listeners;
        for (const auto& lock : locks) {
            const int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
            if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(2);
        }
        for (const auto& socketPath : sockets) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::chmod(socketPath.c_str(), 0777) != 0 || ::listen(listener, 8) != 0) {
                ::_exit(3);
            }
            listeners.push_back({listener, POLLIN, 0});
        }
        [[maybe_unused]] ssize_t ignored = ::write(report[1], "R", 1);
        for (;;) {  // "shown" to anyone, at once
            ::poll(listeners.data(), listeners.size(), -1);
            for (const pollfd& listener : listeners) {
                if (listener.revents == 0) continue;
                const int connection = ::accept(listener.fd, nullptr, nullptr);
                ignored = ::send(connection, "shown\n", 6, MSG_NOSIGNAL);
                ::close(connection);
            }
        }
    });
    ASSERT_EQ(awaitByte(report[0]), 'R') << "the other user's process could not plant its files";

    const fs::path lock = SingleInstance::defaultLockPath();
    const SingleInstance guard = SingleInstance::acquire(lock);
    EXPECT_FALSE(guard.acquired());
    EXPECT_TRUE(guard.lockFileUnusable()) << "the start would ask the other user's process";
    EXPECT_NE(guard.problem().find(squat + " belongs to another user (uid 65534)"), std::string::npos)
        << guard.problem();
    EXPECT_NE(guard.problem().find("XDG_RUNTIME_DIR"), std::string::npos) << guard.problem();
    EXPECT_FALSE(SingleInstance::askToShow(lock, 2s)) << "another user's socket said \"shown\" and was believed";
}

// Runs `body` as the other user and answers the text it returns.
std::string asOtherUser(const std::function<std::string()>& body) {
    const Pipe pipe;
    const int* report = pipe.ends;
    const ChildAsOtherUser child(report[1], [&] {
        const std::string text = body() + '\0';
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], text.data(), text.size());
    });
    std::string text;
    for (char byte; (byte = awaitByte(report[0])) != 0;) text += byte;
    return text;
}

// A refusal names what is wrong and what the user can do: the folder to
// remove or to open up again, or the variable to set. A folder another user
// keeps closed, as when the runtime folder of the user one switched from
// stays named by XDG_RUNTIME_DIR, cannot even be opened by this user.
TEST(SingleInstanceTest, ARefusedLockPlaceSaysWhatToDo) {
    const PrivateFolder base;
    struct Case {
        const char* name;
        bool needsRoot;
        bool closedToRootsOwn;  // seen as the other user when run as root, who enters any folder
        std::function<std::string()> problem;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    const fs::path squat = base.path() / "squat";  // another user's, closed
    const fs::path runtime = base.path() / "runtime";  // another user's runtime folder
    const fs::path closed = base.path() / "closed";  // the user's own, without any permission
    const fs::path missing = base.path() / "missing";
    if (::geteuid() == 0) {
        ::chmod(base.path().c_str(), 0711);  // the other user passes through
        for (const fs::path& folder : {squat, runtime}) {
            fs::create_directory(folder);
            ::chmod(folder.c_str(), 0700);  // root's, closed to the other user
        }
        fs::create_directory(closed);
        EXPECT_EQ(::chown(closed.c_str(), kOtherUser, kOtherUser), 0);
    } else {
        fs::create_directory(closed);
    }
    ::chmod(closed.c_str(), 0);
    const auto acquireAt = [](const fs::path& lock) { return SingleInstance::acquire(lock).problem(); };
    const Case cases[] = {
        {"another user's closed folder", true, true, [&] { return acquireAt(squat / "velmorand.lock"); },
         {squat.string() + " belongs to another user (uid 0)", "ask the administrator to remove it",
          "set XDG_RUNTIME_DIR to a folder only you can enter"},
         {"Permission denied"}},
        {"another user's runtime folder in XDG_RUNTIME_DIR", true, true,
         [&] {
             const ScopedEnvironment variable{{"XDG_RUNTIME_DIR", runtime.c_str()}};
             return acquireAt(SingleInstance::defaultLockPath());
         },
         {runtime.string() + " (named by XDG_RUNTIME_DIR) belongs to another user (uid 0)",
          "set XDG_RUNTIME_DIR to your own runtime folder", "or unset it"},
         {"remove it", "Permission denied"}},
        {"the user's own folder without permissions", false, true, [&] { return acquireAt(closed / "velmorand.lock"); },
         {"you may not open your own folder " + closed.string() + " (mode 0000)", "chmod 700 " + closed.string()},
         {}},
        {"a TMPDIR that does not exist", false, false,
         [&] {
             const ScopedEnvironment variables{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", missing.c_str()}};
             return acquireAt(SingleInstance::defaultLockPath());
         },
         {"TMPDIR names " + missing.string() + ", which does not exist", "set TMPDIR to an existing folder or unset it",
          "set XDG_RUNTIME_DIR to a folder only you can enter"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("[ skipped  ] %s: needs root to make another user's folder\n", c.name);
            continue;
        }
        const std::string problem = ::geteuid() == 0 && c.closedToRootsOwn ? asOtherUser(c.problem) : c.problem();
        for (const std::string& part : c.said) EXPECT_NE(problem.find(part), std::string::npos) << problem;
        for (const std::string& part : c.notSaid) EXPECT_EQ(problem.find(part), std::string::npos) << problem;
    }
    ::chmod(closed.c_str(), 0700);  // so the folder can be removed
    EXPECT_FALSE(fs::exists(missing)) << "nothing is made where the temporary folder should be";
}

// What a start says on the console, and how it ends, in each case.
TEST(SingleInstanceTest, AStartSaysWhatHappenedAndWhatToDo) {
    const PrivateFolder folder;
    const fs::path lock = folder.lock();
    SingleInstance::Start first = SingleInstance::start(lock);
    ASSERT_TRUE(first.guard) << first.message;
    EXPECT_EQ(first.message, "");

    // The holder answers: brought forward, status 0.
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::start(lock, 10s); });
    ASSERT_TRUE(readable(first.guard->requestDescriptor(), 10000));
    first.guard->answerRequests({});
    SingleInstance::Start second = asked.get();
    EXPECT_FALSE(second.guard);
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(second.message, "Velmorand is already running: its menu was brought forward.");

    // It does not answer: status 1, and how to end it.
    const SingleInstance::Start unanswered = SingleInstance::start(lock, 300ms);
    EXPECT_FALSE(unanswered.guard);
    EXPECT_EQ(unanswered.exitStatus, 1);
    EXPECT_EQ(unanswered.message,
              "Velmorand is already running, but did not answer within 0.3 seconds. If its menu does not come up, "
              "end it (\"pkill -x velmorand\") and start it again.");

    // A lock place that cannot be used: the problem, status 1.
    const fs::path open = folder.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    const SingleInstance::Start refused = SingleInstance::start(open / "velmorand.lock");
    EXPECT_FALSE(refused.guard);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_TRUE(refused.message.starts_with("velmorand: " + open.string() + " is open to other users (mode 0777)"))
        << refused.message;
    EXPECT_TRUE(refused.message.ends_with(".")) << refused.message;
}

// A temporary folder so deep that the socket's path does not fit a local
// socket's address (107 bytes): the first start runs and says that later
// starts cannot reach it, and a later start says that, not that the running
// one did not answer.
TEST(SingleInstanceTest, ASocketPathTooLongForALocalSocketIsToldAsSuch) {
    const PrivateFolder temporary;
    fs::path deep = temporary.path();
    while (deep.string().size() < 120) deep /= "a-folder-deep-down";
    fs::create_directories(deep);
    const ScopedEnvironment variables{{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", deep.c_str()}};
    const fs::path lock = SingleInstance::defaultLockPath();
    const std::string socketPath = SingleInstance::requestSocketPath(lock).string();
    ASSERT_GT(socketPath.size(), 107u);
    EXPECT_EQ(SingleInstance::requestSocketProblem(lock),
              "the path of its socket, " + socketPath + ", is " + std::to_string(socketPath.size()) +
                  " bytes long, and a local socket takes at most 107");
    EXPECT_EQ(SingleInstance::requestSocketProblem(temporary.lock()), "");

    const SingleInstance::Start first = SingleInstance::start(lock);
    ASSERT_TRUE(first.guard) << "the lock alone keeps a second instance out";
    EXPECT_EQ(first.message, "velmorand: note: later starts cannot bring this Velmorand forward: " +
                                 SingleInstance::requestSocketProblem(lock) +
                                 "; set XDG_RUNTIME_DIR (or TMPDIR) to a shorter folder before the next start.");
    const SingleInstance::Start second = SingleInstance::start(lock, 30s);
    EXPECT_FALSE(second.guard);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.message, "Velmorand is already running, but cannot be asked to bring its menu forward: " +
                                  SingleInstance::requestSocketProblem(lock) +
                                  ". Quit it from its menu, then set XDG_RUNTIME_DIR (or TMPDIR) to a shorter folder "
                                  "before you start Velmorand again.");
}

// A holder running as an ordinary user obeys a later start of its own user
// only: a connection from anyone else is closed unanswered.
TEST(SingleInstanceTest, TheHolderObeysOnlyItsOwnUser) {
    NEEDS_ROOT();
    const PrivateFolder base;
    const fs::path folder = base.path() / "runtime";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(base.path().c_str(), 0711);  // the other user passes through to its folder
    const fs::path lock = folder / "velmorand.lock";
    const Pipe pipe;
    const int* report = pipe.ends;
    const ChildAsOtherUser holder(report[1], [&] {
        SingleInstance guard = SingleInstance::acquire(lock);
        [[maybe_unused]] ssize_t ignored = ::write(report[1], guard.requestDescriptor() >= 0 ? "R" : "F", 1);
        if (guard.requestDescriptor() < 0) return;
        for (;;) {
            if (readable(guard.requestDescriptor(), -1)) guard.answerRequests([&] { ignored = ::write(report[1], "S", 1); });
        }
    });
    ASSERT_EQ(awaitByte(report[0]), 'R') << "the holder could not take its lock";

    const int root = testing::connectToSocket(SingleInstance::requestSocketPath(lock));  // root passes any permission
    ASSERT_GE(root, 0);
    ::send(root, "show\n", 5, MSG_NOSIGNAL);  // may find the connection closed already
    EXPECT_EQ(readToEnd(root), "") << "the holder answered another user";
    ::close(root);

    const Pipe sameUser;
    const ChildAsOtherUser asker(sameUser.ends[1], [&] {
        [[maybe_unused]] const ssize_t ignored =
            ::write(sameUser.ends[1], SingleInstance::askToShow(lock, 10s) ? "Y" : "N", 1);
    });
    EXPECT_EQ(awaitByte(sameUser.ends[0]), 'Y');
    EXPECT_EQ(awaitByte(report[0]), 'S');  // the first and only showing: its own user's
    EXPECT_FALSE(readable(report[0], 0)) << "the menu was also shown for another user";
}

// Bytes the other end has not read yet.
int unread(int connection) {
    int bytes = 0;
    return ::ioctl(connection, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

// A same-user client that sends a byte as soon as the last one was read
// (never completing a line), and thirty that connect and say nothing, do not
// keep the answering thread: a later start's request is answered meanwhile,
// and the slow client is cut off long before it has sent its 64 bytes.
TEST(SingleInstanceTest, ASlowOrSilentClientDoesNotHoldTheAnsweringThread) {
    const PrivateFolder folder;
    const fs::path lock = folder.lock();
    SingleInstance holder = SingleInstance::acquire(lock);
    ASSERT_TRUE(holder.acquired()) << holder.problem();
    const fs::path socketPath = SingleInstance::requestSocketPath(lock);

    const int slow = testing::connectToSocket(socketPath);
    ASSERT_GE(slow, 0);
    std::atomic<int> offered{0};
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        for (int sent = 0; sent < 64 && !stop; ++sent) {
            while (!stop && unread(slow) > 0) std::this_thread::sleep_for(1ms);  // until the holder took it
            ++offered;
            if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) return;  // cut off
        }
    });
    std::vector<int> silent;
    std::thread silentOnes([&] {
        for (int i = 0; i < 30; ++i) silent.push_back(testing::connectToSocket(socketPath));
    });
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToShow(lock, 30s); });
    int shown = 0;
    while (asked.wait_for(0s) != std::future_status::ready) {
        if (readable(holder.requestDescriptor(), 50)) holder.answerRequests([&] { ++shown; });
    }
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(shown, 1);
    stop = true;
    trickler.join();
    silentOnes.join();
    EXPECT_LT(offered.load(), 64) << "the holder read the slow client to its end";
    ::close(slow);
    for (const int connection : silent) ::close(connection);
}

}  // namespace
}  // namespace velmorand::ui
