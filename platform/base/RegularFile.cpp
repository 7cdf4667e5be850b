#include "platform/base/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

// A fresh temporary file beside `path`, opened for writing. The first name
// tried is "<path>.tmp-<pid>"; a name already taken (a leftover, another
// writer, or a planted link) is passed over for the next.
int createTemporary(const std::filesystem::path& path, std::filesystem::path& temporary) {
    static std::atomic<unsigned> counter{0};
    const std::string base = path.string() + ".tmp-" + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = attempt == 0 ? base : base + "-" + std::to_string(counter.fetch_add(1) + 1);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != ELOOP) throw systemError(errno, "cannot create " + temporary.string());
    }
    throw systemError(EEXIST, "cannot create a temporary file beside " + path.string());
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

void replaceFileAtomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    std::error_code error;
    std::filesystem::create_directories(folderPath, error);
    if (error) throw std::system_error(error, "cannot create " + folderPath.string());
    std::filesystem::path temporary;
    Descriptor fd(createTemporary(path, temporary));
    try {
        writeAll(fd.get(), content, temporary);
        if (::fsync(fd.get()) != 0) throw systemError(errno, "cannot sync " + temporary.string());
        if (::close(fd.release()) != 0) throw systemError(errno, "cannot close " + temporary.string());
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw systemError(errno, "cannot replace " + path.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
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
