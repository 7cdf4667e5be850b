#include "platform/base/RegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

FileRead failedWith(int error) {
    FileRead result;
    result.outcome = FileRead::Outcome::failed;
    result.error = error;
    return result;
}

FileRead outcome(FileRead::Outcome o) {
    FileRead result;
    result.outcome = o;
    return result;
}

std::system_error systemError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

void writeAll(int fd, std::string_view text, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, "cannot write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
}

// Tries the names "<path>.tmp-<pid>", then "<path>.tmp-<pid>-<n>", until
// `make` makes one (answers 0) or fails for another reason than a name that
// is taken (answers that errno). Taken: EEXIST, or ELOOP for a planted link.
template <class Make>
int claimTemporaryName(const std::filesystem::path& path, std::filesystem::path& temporary, Make&& make) {
    static std::atomic<unsigned> counter{0};
    const std::string base = path.string() + ".tmp-" + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = attempt == 0 ? base : base + "-" + std::to_string(counter.fetch_add(1) + 1);
        const int error = make(temporary.c_str());
        if (error != EEXIST && error != ELOOP) return error;
    }
    return EEXIST;
}

// Links the unnamed file `fd` at `name` (never through a link there):
// through /proc, else by the descriptor itself (which needs a privilege).
// Answers 0 or an errno.
int linkUnnamed(int fd, const char* name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int throughProc = errno;
    if (throughProc == EEXIST) return EEXIST;
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    return errno == EEXIST ? EEXIST : throughProc;
}

void writeAndSync(int fd, std::string_view content, const std::filesystem::path& path) {
    writeAll(fd, content, path);
    if (::fsync(fd) != 0) throw systemError(errno, "cannot sync " + path.string());
}

// Writes `content` to an unnamed file in `folder` and then names it beside
// `path`, in `temporary`. Answers false, having named nothing, where the
// file system has no unnamed files or the file cannot be named.
bool writeUnnamed(const std::filesystem::path& path, const std::filesystem::path& folder, std::string_view content,
                  mode_t permissions, std::filesystem::path& temporary) {
    Descriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions));
    if (fd.get() < 0) return false;
    writeAndSync(fd.get(), content, path);
    return claimTemporaryName(path, temporary, [&](const char* name) { return linkUnnamed(fd.get(), name); }) == 0;
}

// The same under the temporary name from the start.
void writeNamed(const std::filesystem::path& path, std::string_view content, mode_t permissions,
                std::filesystem::path& temporary) {
    int made = -1;
    const int error = claimTemporaryName(path, temporary, [&](const char* name) {
        made = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
        return made >= 0 ? 0 : errno;
    });
    if (error != 0) throw systemError(error, "cannot create " + temporary.string());
    Descriptor fd(made);
    try {
        writeAndSync(fd.get(), content, temporary);
        if (::close(fd.release()) != 0) throw systemError(errno, "cannot close " + temporary.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// The process number in a leftover's name after "<name>.tmp-": "<pid>" or
// "<pid>-<n>", decimal without leading zeros, as replaceFileAtomically
// writes them; none for anything else.
std::optional<pid_t> leftoverProcess(std::string_view suffix) {
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 10 || digits[0] == '0') return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    const auto dash = suffix.find('-');
    const auto pid = number(suffix.substr(0, dash));
    if (!pid || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    if (dash != std::string_view::npos && !number(suffix.substr(dash + 1))) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

}  // namespace

std::string FileRead::describe(const std::filesystem::path& path) const {
    switch (outcome) {
        case Outcome::read: return path.string() + " was read";
        case Outcome::missing: return path.string() + " does not exist";
        case Outcome::notRegular: return path.string() + " is not a regular file";
        case Outcome::tooLarge: return path.string() + " is larger than allowed";
        case Outcome::failed: return path.string() + " cannot be read: " + std::strerror(error);
    }
    return path.string();
}

int openRegularFile(const std::filesystem::path& path, Links links, FileRead& why) {
    why = FileRead{};
    auto fail = [&](FileRead found) {
        why = std::move(found);
        return -1;
    };
    // Look before opening: opening a device can have effects of its own.
    struct stat info {};
    const bool follow = links == Links::followed;
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        return fail(errno == ENOENT ? outcome(FileRead::Outcome::missing) : failedWith(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail(outcome(FileRead::Outcome::notRegular));

    // The file may have been swapped since: O_NONBLOCK keeps a FIFO put in
    // its place from blocking the open, and the descriptor is checked again.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    Descriptor fd(::open(path.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ENOENT) return fail(outcome(FileRead::Outcome::missing));
        if (errno == ELOOP && !follow) return fail(outcome(FileRead::Outcome::notRegular));
        return fail(failedWith(errno));
    }
    if (::fstat(fd.get(), &info) != 0) return fail(failedWith(errno));
    if (!S_ISREG(info.st_mode)) return fail(outcome(FileRead::Outcome::notRegular));
    return fd.release();
}

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
    FileRead why;
    Descriptor fd(openRegularFile(path, links, why));
    if (fd.get() < 0) return why;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failedWith(errno);
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return outcome(FileRead::Outcome::tooLarge);

    FileRead result;
    result.outcome = FileRead::Outcome::read;
    result.content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        // Room for one byte past the bound, to see a file that grew.
        if (filled == result.content.size()) {
            if (filled > maxBytes) return outcome(FileRead::Outcome::tooLarge);
            result.content.resize(std::min(maxBytes + 1, std::max<std::size_t>(filled * 2, 4096)));
        }
        ssize_t n = ::read(fd.get(), result.content.data() + filled, result.content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failedWith(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) return outcome(FileRead::Outcome::tooLarge);
    result.content.resize(filled);
    return result;
}

void replaceFileAtomically(const std::filesystem::path& path, std::string_view content, const ReplaceOptions& options) {
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    if (options.createFolders) {
        std::error_code error;
        std::filesystem::create_directories(folderPath, error);
        if (error) throw std::system_error(error, "cannot create " + folderPath.string());
    }
    std::filesystem::path temporary;
    if (!writeUnnamed(path, folderPath, content, options.permissions, temporary)) {
        writeNamed(path, content, options.permissions, temporary);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw systemError(error, "cannot replace " + path.string());
    }
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    removeLeftoverTemporaries(path);
}

std::size_t removeLeftoverTemporaries(const std::filesystem::path& path) noexcept try {
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    const std::string prefix = path.filename().string() + ".tmp-";
    DIR* folder = ::opendir(folderPath.c_str());
    if (folder == nullptr) return 0;
    const auto closeFolder = [](DIR* d) { ::closedir(d); };
    std::unique_ptr<DIR, decltype(closeFolder)> held(folder, closeFolder);
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        const auto pid = leftoverProcess(name.substr(prefix.size()));
        if (!pid || *pid == ::getpid()) continue;
        struct stat info {};
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (now - written < kLeftoverAge) continue;  // also a time in the future
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still run
        if (::unlinkat(::dirfd(folder), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
} catch (...) {
    return 0;  // an allocation failure: the leftovers wait for another time
}

std::filesystem::path followLinks(const std::filesystem::path& path) {
    // As many links as the kernel follows in one lookup.
    constexpr int kMaxLinks = 40;
    std::filesystem::path current = path;
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;  // a link may lead to a file still to be made
            throw systemError(errno, "cannot look at " + current.string());
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) throw std::system_error(error, "cannot read the link " + current.string());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw systemError(ELOOP, "cannot follow " + path.string());
}

}  // namespace platform
