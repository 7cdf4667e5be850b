#pragma once

// Brings one remote file to disk: streams the response into a partial file
// in whole chunks (10 MiB for hub files), resumes a partial file with a Range
// request, retries a stream that breaks mid-transfer after a pause, checks
// the size (and the SHA-256 when one is expected) and moves the finished
// file into place. Everything it has to say travels as DownloadState values
// through a Broadcaster; the transfer runs on a thread of its own that
// cancel() and the destructor stop promptly.
//
// Threads: startDownload(), cancel() and the destructor take the job's
// lock, so any thread may call them; each subscriber reads its own stream.

#include "Hub/Broadcaster.h"
#include "Hub/HttpHeaders.h"
#include "Hub/Url.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace hub {

// Timing of a transfer; tests shorten them.
struct DownloaderSettings {
    std::chrono::milliseconds idleTimeout{10'000};
    std::chrono::milliseconds retryDelay{1'000};
    int numRetries = 5;
};

class Downloader {
public:
    struct DownloadState {
        enum class Kind { downloading, completed, failed, notStarted };

        Kind kind = Kind::notStarted;
        double progress = 0;                 // downloading: fraction of the expected size on disk
        std::optional<double> speed;         // downloading: bytes per second since the last report
        std::filesystem::path destination;   // completed
        std::exception_ptr error;            // failed

        static DownloadState downloading(double progress, std::optional<double> speed);
        static DownloadState completed(std::filesystem::path destination);
        static DownloadState failed(std::exception_ptr error);
        static DownloadState notStarted() { return {}; }
    };

    class DownloadError : public std::runtime_error {
    public:
        enum class Code { invalidDownloadLocation, unexpectedError, tempFileNotFound };
        DownloadError(Code code, const std::string& detail);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    using Settings = DownloaderSettings;

    using StateStream = Broadcaster<DownloadState>::Stream;

    static constexpr int64_t kDefaultChunkSize = 10 * 1024 * 1024;

    // How the body of one answer may be taken, decided from its status and
    // headers before the first byte arrives.
    struct BodyPlan {
        bool restart = false;                // the body is the file from byte 0
        std::optional<int64_t> end;          // the file position the body must not pass
        std::optional<int64_t> announcedSize;  // the whole file's size, as the answer states it
    };

    // Refuses (with DownloadError) an answer that cannot be appended to the
    // partial file safely: a status outside 2xx, a 206 to a request without a
    // range or without a Content-Range naming exactly the asked start, and a
    // size that contradicts `expectedSize`. `rangeStart` is the position a
    // Range header asked for, nothing when the whole file was asked for.
    static BodyPlan planBody(int status, const HttpHeaders& headers, std::optional<int64_t> rangeStart,
                             std::optional<int64_t> expectedSize);

    // `expectedSha256`, when given, is checked against the content: a
    // mismatch deletes the partial file and fails the download.
    Downloader(std::filesystem::path destination, std::filesystem::path incompleteDestination, bool inBackground,
               int64_t chunkSize, Settings settings = {}, std::optional<std::string> expectedSha256 = std::nullopt);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The most requests one file may take: the retries, plus one per chunk
    // of the expected size (a retry budget is renewed only by new bytes),
    // plus the restart after a refused range.
    static int maxAttempts(const Settings& settings, int64_t chunkSize, std::optional<int64_t> expectedSize);

    // Stops a transfer already under way (waiting for it), then starts a new
    // one from the partial file's current size, and returns a subscription.
    // Only a regular file is a partial file: anything else at its name (a
    // link, a FIFO, a file with a second name) is removed, never followed or
    // waited on, and the transfer starts from byte 0 in a fresh file. A folder
    // there is never removed: the transfer fails with invalidDownloadLocation.
    std::unique_ptr<StateStream> startDownload(const Url& url, std::optional<std::string> token,
                                               std::optional<int64_t> expectedSize);

    // Stops the transfer and broadcasts `failed` with UrlError::cancelled.
    // Does not wait; the destructor does.
    void cancel();

    // The size of the regular file at `path`, 0 when there is none (a link counts as none).
    static int64_t incompleteFileSize(const std::filesystem::path& path);

    // Puts `from` in place of `to`, creating the folders of `to` (a linked
    // folder on the way is followed). A file, a FIFO or a link at `to` is
    // replaced (a link itself, never what it names); a folder there is left
    // alone and the move fails with invalidDownloadLocation naming `to`.
    static void moveDownloadedFile(const std::filesystem::path& from, const std::filesystem::path& to);

    // The failure for a folder found where the cache keeps a file (`what`:
    // "file", "partial file", ...); checkNoFolderAt throws it when `path`
    // itself (not followed) is a folder.
    static DownloadError folderInPlaceError(const std::filesystem::path& path, std::string_view what);
    static void checkNoFolderAt(const std::filesystem::path& path, std::string_view what);

    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& incompleteDestination() const { return incompleteDestination_; }
    bool inBackground() const { return inBackground_; }

private:
    void runDownload(const Url& url, std::optional<std::string> token, std::stop_token stop);

    std::filesystem::path destination_;
    std::filesystem::path incompleteDestination_;
    bool inBackground_;
    int64_t chunkSize_;
    Settings settings_;
    std::optional<std::string> expectedSha256_;
    std::optional<int64_t> expectedSize_;
    Broadcaster<DownloadState> broadcaster_;
    std::mutex jobMutex_;
    std::jthread job_;
};

}  // namespace hub
