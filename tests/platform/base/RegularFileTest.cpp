/*
 * Tests replaceFileAtomically and removeLeftoverTemporaries on a per-test scratch folder. The
 * content is watched through inotify to show it is written to an unnamed file that only gains its
 * name by a rename onto the target. Leftover temporaries named after the target and a writer's pid
 * are removed only when every condition holds. Permissions default to 0600, and missing parent
 * folders are created unless createFolders is false.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/RegularFile.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
protected:
    // Opened in binary mode, so the bytes come back exactly as they were written.
    static std::string readWhole(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    velmorand_test::ScratchFolder scratch{"regular-file"};
    const fs::path folder = scratch.path;
};

// A pid whose process has ended (and been reaped).
pid_t endedProcess() {
    // The child leaves at once through _Exit, skipping exit handlers; the parent reaps it, so the
    // pid names no running process.
    const pid_t pid = ::fork();
    if (pid == 0) std::_Exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The file is written while it has no name, so a crash during the write
// leaves nothing behind: nothing in the folder is written to under a name.
TEST_F(RegularFileTest, TheContentIsWrittenBeforeTheTemporaryFileHasAName) {
    // Probes for O_TMPFILE support; without it the unnamed-file behaviour cannot be observed, and
    // the test is skipped.
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files";
    ::close(probe);
    const fs::path file = folder / "state";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_MODIFY reports writes to named entries; IN_MOVED_TO reports each rename onto "state".
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_MOVED_TO), 0);
    const std::string content(4 * 1024 * 1024, 's');
    replaceFileAtomically(file, content);
    replaceFileAtomically(file, "second");

    std::vector<std::string> modified;
    int renamed = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    // The watch is non-blocking, so read fails once the queue is drained, which ends the loop.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The unnamed file shows as "#<inode>", a name nothing can open.
            if (event->len > 0 && (event->mask & IN_MODIFY) && event->name[0] != '#') modified.emplace_back(event->name);
            if (event->len > 0 && (event->mask & IN_MOVED_TO) && std::string(event->name) == "state") ++renamed;
            // Each event is a header followed by len bytes of padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // gtest evaluates the streamed message only on failure, so front() runs only when the vector
    // is not empty.
    EXPECT_TRUE(modified.empty()) << "written by name: " << modified.front();
    // Two replacements give two renames onto "state".
    EXPECT_EQ(renamed, 2);
    EXPECT_EQ(readWhole(file), "second");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"state"});
}

// Only our own leftovers go: the exact names replaceFileAtomically gives,
// regular files of this user, of a process that no longer runs, that nobody
// wrote for a while. Everything else stays.
TEST_F(RegularFileTest, OnlyLeftoversOfEndedWritersAreRemoved) {
    const fs::path file = folder / "settings.json";
    const std::string ended = std::to_string(endedProcess());
    // The parent of the test process is still running, so its pid must not count as ended.
    const std::string running = std::to_string(::getppid());
    // An hour in the past, so these files look untouched for a while.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        std::string name;
        bool removed;
        std::function<void(const fs::path&)> make = {};
        bool recent = false;
    };
    // Only the first two cases qualify: the exact ended pid, or that pid followed by "-" and
    // digits. The others differ by suffix, leading zero, out-of-range or empty pid, live process,
    // other base name or infix, a recent time, a directory, or a symlink.
    const Case cases[] = {
        {"settings.json.tmp-" + ended, true},
        {"settings.json.tmp-" + ended + "-12", true},
        {"settings.json.tmp-" + ended + "-x", false},
        {"settings.json.tmp-0" + ended, false},
        {"settings.json.tmp-" + ended + "x", false},
        {"settings.json.tmp-99999999999", false},
        {"settings.json.tmp-", false},
        {"settings.json.tmp-" + running, false},
        {"settings.json.tmp-" + std::to_string(::getpid()), false},
        {"other.json.tmp-" + ended, false},
        {"settings.json.partial-" + ended, false},
        {"settings.json.tmp-" + ended + "-1", false, {}, true},
        {"settings.json.tmp-" + ended + "-2", false,
         [](const fs::path& p) { fs::create_directory(p); }},
        {"settings.json.tmp-" + ended + "-3", false,
         [&](const fs::path& p) { fs::create_symlink(folder / ("other.json.tmp-" + ended), p); }},
    };
    for (const auto& c : cases) {
        const fs::path path = folder / c.name;
        if (c.make) {
            c.make(path);
        } else {
            std::ofstream(path) << "torn";
        }
        // last_write_time follows a symlink to its target, so the link itself is skipped.
        if (!c.recent && !fs::is_symlink(path)) fs::last_write_time(path, old);
    }
    EXPECT_EQ(removeLeftoverTemporaries(file), 2u);
    // symlink_status checks the entry itself, so a link counts as present even when its target is
    // gone.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed) << c.name;

    // Another user's file under our name stays too.
    if (::geteuid() == 0) {
        const fs::path foreign = folder / ("settings.json.tmp-" + ended + "-4");
        std::ofstream(foreign) << "theirs";
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        fs::last_write_time(foreign, old);
        // The earlier call already removed the two qualifying files, so the foreign file is the
        // only candidate, and it stays.
        EXPECT_EQ(removeLeftoverTemporaries(file), 0u);
        EXPECT_TRUE(fs::exists(foreign));
    }
    // A replacement removes what earlier ones of the same file left.
    const fs::path left = folder / ("settings.json.tmp-" + ended + "-5");
    std::ofstream(left) << "torn";
    fs::last_write_time(left, old);
    // The replacement sweeps up leftovers of the same target by itself.
    replaceFileAtomically(file, "{}");
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(RegularFileTest, PermissionsAndMissingFoldersAreTheCallersChoice) {
    // A umask of 022 leaves the requested 0644 unnarrowed; the default file still comes out as
    // 0600.
    const mode_t previous = ::umask(022);
    replaceFileAtomically(folder / "shared.txt", "a", {.permissions = 0644});
    replaceFileAtomically(folder / "private.txt", "b");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "shared.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((folder / "private.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // With createFolders false, a missing parent throws std::system_error and nothing is created.
    EXPECT_THROW(replaceFileAtomically(folder / "missing" / "out.txt", "c", {.createFolders = false}),
                 std::system_error);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    replaceFileAtomically(folder / "made" / "deeper" / "out.txt", "d");
    EXPECT_EQ(readWhole(folder / "made" / "deeper" / "out.txt"), "d");
}

}  // namespace
}  // namespace platform
