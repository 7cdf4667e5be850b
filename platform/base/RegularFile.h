#pragma once

// Reading and replacing the small files the application keeps for itself
// (its settings, the saved output state): files that anyone with access to
// the folder can swap for a FIFO, a link to a device or something huge.
//
//   auto read = platform::readRegularFile(path, 64 * 1024);
//   if (read.outcome == platform::FileRead::Outcome::read) use(read.content);
//   else if (read.outcome != platform::FileRead::Outcome::missing) log(read.describe(path));
//
//   platform::replaceFileAtomically(path, text);  // throws std::system_error
//   platform::removeLeftoverTemporaries(path);    // at start: what crashes left
//
// Both are plain functions over POSIX calls, safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct FileRead {
    enum class Outcome {
        read,        // `content` holds the whole file
        missing,     // nothing exists at the path (or a link leads nowhere)
        notRegular,  // a FIFO, a device, a folder, a socket ...
        tooLarge,    // more than the bound the caller gave
        failed,      // it exists but cannot be opened or read: `error` says why
    };
    Outcome outcome = Outcome::missing;
    std::string content;
    int error = 0;  // errno of `failed`

    // One line for a log: what was found at `path` and why it was not read.
    std::string describe(const std::filesystem::path& path) const;
};

// Whether a link at the path itself is followed to what it names, or is
// taken for what it is: not a regular file.
enum class Links { followed, notFollowed };

// Reads the regular file at `path` when it holds at most `maxBytes`. Never
// blocks on a FIFO or a device, never reads more than `maxBytes` + 1 bytes,
// and never throws (an allocation of `maxBytes` aside).
FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes, Links links = Links::followed);

// Opens the regular file at `path` for reading, the way readRegularFile
// looks at it: never blocking on a FIFO or a device, and checking what the
// descriptor names, not only what the path named a moment before. Returns the
// descriptor, for the caller to close; or -1 with `why` saying what was
// found instead (missing, notRegular or failed).
int openRegularFile(const std::filesystem::path& path, Links links, FileRead& why);

// How replaceFileAtomically makes the new file.
struct ReplaceOptions {
    mode_t permissions = 0600;  // of the new file, before the umask
    bool createFolders = true;  // the folder and its parents when missing
};

// Replaces `path` with `content`: a temporary file beside it is written,
// synced and renamed over `path`, then the folder synced. A crash leaves the
// old file or the new one, never a torn one. The temporary file has no name
// while it is written (O_TMPFILE), so a crash during the write leaves nothing
// behind; only then is it linked under "<path>.tmp-<pid>" (a name already
// taken, a planted link included, is passed over for "<pid>-<n>") and
// renamed. Where the file system has no unnamed files it is created under
// that name exclusively and never through a link. Throws std::system_error;
// the temporary file is removed on every failure. After a replacement the
// leftovers of earlier ones are removed (see removeLeftoverTemporaries).
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const ReplaceOptions& options = {});

// Removes what writes through replaceFileAtomically that never ended (a
// crash, a kill) left beside `path`: entries named exactly "<name>.tmp-<pid>"
// or "<name>.tmp-<pid>-<n>" that are regular files of this user, whose
// process no longer runs and that nobody wrote for kLeftoverAge. A process
// that runs under that number is taken for the writer (the number may be
// reused; the file then waits for a later call), and the age keeps the file
// of a writer this process cannot see (another PID namespace, another
// machine sharing the folder) while it writes. Answers how many were removed;
// never throws.
inline constexpr std::chrono::seconds kLeftoverAge{60};
std::size_t removeLeftoverTemporaries(const std::filesystem::path& path) noexcept;

// The file that `path` names once every symbolic link at its last component
// is followed (a relative target from the link's own folder), or `path`
// itself when it is no link: what a replacement should replace so that a
// link kept by the user (into a folder of dotfiles, say) stays a link. The
// target need not exist. Throws std::system_error on a loop or an unreadable
// link.
std::filesystem::path followLinks(const std::filesystem::path& path);

}  // namespace platform
