#include "Hub/Downloader.h"

#include "Hub/EnvironmentError.h"
#include "Hub/HttpClient.h"
#include "Hub/HubLogger.h"
#include "Hub/Sha256.h"
#include "Hub/UrlError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <utility>
#include <vector>

namespace hub {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void writeAll(int fd, const char* data, size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write " + path.string());
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Feeds the first `length` bytes of the open partial file to `hash`; a
// triggered `stop` ends it with UrlError::cancelled.
void hashPrefix(int fd, const fs::path& path, int64_t length, Sha256& hash, std::stop_token stop) {
    std::vector<char> buffer(1 << 20);
    for (int64_t offset = 0; offset < length;) {
        if (stop.stop_requested()) throw UrlError(UrlError::Code::cancelled);
        size_t want = static_cast<size_t>(std::min<int64_t>(length - offset, static_cast<int64_t>(buffer.size())));
        ssize_t n = ::pread(fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot read " + path.string());
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(n));
        offset += n;
    }
}

// Sleeps for `delay` unless `stop` is triggered first; then throws the cancellation.
void pauseOrCancel(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) {
        throw UrlError(UrlError::Code::cancelled);
    }
}

[[noreturn]] void refuse(const std::string& detail) {
    throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError, detail);
}

// One streaming attempt's view of the partial file. Bytes go to disk in
// small blocks as they arrive (while they are still in the processor's
// cache), but they count only in whole chunks: a chunk boundary is where the
// bytes on disk, the hash checkpoint, the retry count and the progress
// report move on. A broken attempt is rolled back to the last boundary, so
// the partial file always holds whole chunks (plus the final remainder of a
// complete transfer) and a resumption starts at a chunk boundary.
class ChunkWriter final : public HttpBodySink {
public:
    enum class Outcome { streaming, rangeNotSatisfiable };

    struct Shared {
        int fd;
        fs::path path;
        int64_t chunkSize;
        std::optional<int64_t> expectedSize;
        int64_t bytesOnDisk;  // committed: whole chunks only
        Sha256* hash;         // of the committed bytes between attempts
        Broadcaster<Downloader::DownloadState>* broadcaster;
        int* retriesLeft;
        int numRetries;
        int64_t highWater;                    // the most bytes ever committed for this file
        std::optional<int64_t> announcedSize; // from the last answer's headers
    };

    static constexpr size_t kBlockSize = 512 * 1024;

    ChunkWriter(Shared& shared, bool askedForRange) : shared_(shared), askedForRange_(askedForRange) {
        block_.reserve(kBlockSize);
        lastReportBytes_ = shared_.bytesOnDisk;
        checkpoint_.copyFrom(*shared_.hash);
    }

    bool responseStarted() const { return responseStarted_; }
    Outcome outcome() const { return outcome_; }

    bool onResponse(const HttpResponse& response) override {
        if (response.statusCode == 416 && askedForRange_) {
            outcome_ = Outcome::rangeNotSatisfiable;
            return false;
        }
        std::optional<int64_t> rangeStart;
        if (askedForRange_) rangeStart = shared_.bytesOnDisk;
        auto plan = Downloader::planBody(response.statusCode, response.headers, rangeStart, shared_.expectedSize);
        // The server ignored the range and sends the whole file: start the
        // partial file over instead of appending a second copy to it.
        if (plan.restart) restartFile();
        end_ = plan.end;
        if (plan.announcedSize) shared_.announcedSize = plan.announcedSize;
        responseStarted_ = true;
        reportTime_ = Clock::now();
        return true;
    }

    bool overflowed() const { return overflowed_; }

    void onData(const char* data, size_t size) override {
        if (end_ && static_cast<int64_t>(size) > *end_ - (shared_.bytesOnDisk + chunkFill_)) {
            // More than the answer announced: nothing this server sent can be trusted.
            overflowed_ = true;
            refuse("the server sent more than the " + std::to_string(*end_) + " bytes it announced");
        }
        while (size > 0) {
            size_t toBoundary = static_cast<size_t>(shared_.chunkSize - chunkFill_);
            size_t take = std::min({size, kBlockSize - block_.size(), toBoundary});
            block_.insert(block_.end(), data, data + take);
            data += take;
            size -= take;
            chunkFill_ += static_cast<int64_t>(take);
            if (block_.size() == kBlockSize || chunkFill_ == shared_.chunkSize) writeBlock();
            if (chunkFill_ == shared_.chunkSize) commitChunk(true);
        }
    }

    // The stream ended complete: what is left counts too.
    void finish() {
        writeBlock();
        if (chunkFill_ > 0) commitChunk(false);
    }

    // Drops what was written since the last chunk boundary, on disk and in
    // the hash, and puts the file position back there.
    void rollBack() {
        block_.clear();
        if (chunkFill_ == 0 && written_ == 0) return;
        chunkFill_ = 0;
        written_ = 0;
        if (::ftruncate(shared_.fd, shared_.bytesOnDisk) != 0 || ::lseek(shared_.fd, shared_.bytesOnDisk, SEEK_SET) < 0) {
            throwErrno("cannot roll back " + shared_.path.string());
        }
        shared_.hash->copyFrom(checkpoint_);
    }

private:
    void restartFile() {
        if (::ftruncate(shared_.fd, 0) != 0 || ::lseek(shared_.fd, 0, SEEK_SET) < 0) {
            throwErrno("cannot restart " + shared_.path.string());
        }
        shared_.bytesOnDisk = 0;
        lastReportBytes_ = 0;
        shared_.hash->reset();
        checkpoint_.reset();
    }

    void writeBlock() {
        if (block_.empty()) return;
        writeAll(shared_.fd, block_.data(), block_.size(), shared_.path);
        shared_.hash->update(block_.data(), block_.size());
        written_ += static_cast<int64_t>(block_.size());
        block_.clear();
    }

    void commitChunk(bool report) {
        shared_.bytesOnDisk += chunkFill_;
        chunkFill_ = 0;
        written_ = 0;
        checkpoint_.copyFrom(*shared_.hash);
        if (!report) return;
        // Only bytes never reached before renew the retry budget: a server
        // that breaks every answer at the same place, or restarts the file
        // each time, cannot keep the transfer going for ever.
        if (shared_.bytesOnDisk > shared_.highWater) {
            shared_.highWater = shared_.bytesOnDisk;
            *shared_.retriesLeft = shared_.numRetries;
        }
        if (!shared_.expectedSize) return;
        int64_t expected = *shared_.expectedSize;
        double progress = expected == 0 ? 0.0 : static_cast<double>(shared_.bytesOnDisk) / static_cast<double>(expected);
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - reportTime_).count();
        std::optional<double> speed;
        if (elapsed > 0) speed = static_cast<double>(shared_.bytesOnDisk - lastReportBytes_) / elapsed;
        reportTime_ = now;
        lastReportBytes_ = shared_.bytesOnDisk;
        shared_.broadcaster->broadcast(Downloader::DownloadState::downloading(progress, speed));
    }

    Shared& shared_;
    bool askedForRange_;
    bool responseStarted_ = false;
    Outcome outcome_ = Outcome::streaming;
    bool overflowed_ = false;
    std::optional<int64_t> end_;
    std::vector<char> block_;
    int64_t chunkFill_ = 0;  // bytes of the current chunk received
    int64_t written_ = 0;    // of those, bytes already written to disk
    Sha256 checkpoint_;
    Clock::time_point reportTime_ = Clock::now();
    int64_t lastReportBytes_ = 0;
};

}  // namespace

Downloader::DownloadState Downloader::DownloadState::downloading(double progress, std::optional<double> speed) {
    DownloadState state;
    state.kind = Kind::downloading;
    state.progress = progress;
    state.speed = speed;
    return state;
}

Downloader::DownloadState Downloader::DownloadState::completed(fs::path destination) {
    DownloadState state;
    state.kind = Kind::completed;
    state.destination = std::move(destination);
    return state;
}

Downloader::DownloadState Downloader::DownloadState::failed(std::exception_ptr error) {
    DownloadState state;
    state.kind = Kind::failed;
    state.error = std::move(error);
    return state;
}

Downloader::DownloadError::DownloadError(Code code, const std::string& detail)
    : std::runtime_error(detail.empty() ? "The download failed unexpectedly." : "The download failed: " + detail),
      code_(code) {}

Downloader::BodyPlan Downloader::planBody(int status, const HttpHeaders& headers, std::optional<int64_t> rangeStart,
                                          std::optional<int64_t> expectedSize) {
    if (status < 200 || status > 299) refuse("the server answered with HTTP status " + std::to_string(status));
    std::optional<int64_t> contentLength;
    if (auto text = headers.value("Content-Length")) {
        contentLength = parseDecimalInt64(*text);
        if (!contentLength || *contentLength < 0) refuse("the server sent an invalid Content-Length \"" + *text + "\"");
    }
    BodyPlan plan;
    if (status == 206) {
        if (!rangeStart) refuse("the server answered with part of the file although the whole file was asked for");
        auto text = headers.value("Content-Range");
        auto range = text ? parseContentRange(*text) : std::nullopt;
        if (!range) refuse("the server answered with part of the file without a valid Content-Range");
        if (range->first != *rangeStart) {
            refuse("the server sent a range that starts at " + std::to_string(range->first) + " instead of " +
                   std::to_string(*rangeStart));
        }
        int64_t length = range->last - range->first + 1;
        if (contentLength && *contentLength != length) {
            refuse("the server's Content-Length " + std::to_string(*contentLength) + " contradicts its range of " +
                   std::to_string(length) + " bytes");
        }
        auto complete = range->completeLength;
        if (expectedSize && complete && *complete != *expectedSize) {
            refuse("the server's range belongs to a file of " + std::to_string(*complete) + " bytes instead of " +
                   std::to_string(*expectedSize));
        }
        if (expectedSize && range->last >= *expectedSize) {
            refuse("the server's range ends beyond the " + std::to_string(*expectedSize) + " bytes of the file");
        }
        plan.end = range->last + 1;
        plan.announcedSize = complete;
        return plan;
    }
    plan.restart = rangeStart.has_value();
    if (expectedSize && contentLength && *contentLength != *expectedSize) {
        refuse("the server announces " + std::to_string(*contentLength) + " bytes for a file of " +
               std::to_string(*expectedSize));
    }
    plan.end = expectedSize ? expectedSize : contentLength;
    plan.announcedSize = contentLength;
    return plan;
}

int Downloader::maxAttempts(const Settings& settings, int64_t chunkSize, std::optional<int64_t> expectedSize) {
    int64_t chunks = 0;
    if (expectedSize && *expectedSize > 0 && chunkSize > 0) chunks = (*expectedSize + chunkSize - 1) / chunkSize;
    int64_t attempts = std::max(settings.numRetries, 0) + 2 + chunks;
    return static_cast<int>(std::min<int64_t>(attempts, 1 << 30));
}

Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool inBackground, int64_t chunkSize,
                       Settings settings, std::optional<std::string> expectedSha256)
    : destination_(std::move(destination)),
      incompleteDestination_(std::move(incompleteDestination)),
      inBackground_(inBackground),
      chunkSize_(chunkSize > 0 ? chunkSize : kDefaultChunkSize),
      settings_(settings),
      expectedSha256_(std::move(expectedSha256)),
      broadcaster_([] { return std::optional<DownloadState>(DownloadState::notStarted()); }) {}

Downloader::~Downloader() {
    std::lock_guard lock(jobMutex_);
    if (job_.joinable()) {
        job_.request_stop();
        job_.join();
    }
}

std::unique_ptr<Downloader::StateStream> Downloader::startDownload(const Url& url, std::optional<std::string> token,
                                                                    std::optional<int64_t> expectedSize) {
    std::lock_guard lock(jobMutex_);
    if (job_.joinable()) {
        job_.request_stop();
        job_.join();
    }
    expectedSize_ = expectedSize;
    auto stream = broadcaster_.subscribe();
    job_ = std::jthread([this, url, token = std::move(token)](std::stop_token stop) { runDownload(url, token, stop); });
    return stream;
}

void Downloader::cancel() {
    {
        std::lock_guard lock(jobMutex_);
        job_.request_stop();
    }
    broadcaster_.broadcast(DownloadState::failed(std::make_exception_ptr(UrlError(UrlError::Code::cancelled))));
}

int64_t Downloader::incompleteFileSize(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
}

Downloader::DownloadError Downloader::folderInPlaceError(const fs::path& path, std::string_view what) {
    return DownloadError(DownloadError::Code::invalidDownloadLocation,
                         "a folder stands where the " + std::string(what) + " " + path.string() +
                             " belongs; it was left as it is: move it away or remove it, then download again");
}

void Downloader::checkNoFolderAt(const fs::path& path, std::string_view what) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw folderInPlaceError(path, what);
}

void Downloader::moveDownloadedFile(const fs::path& from, const fs::path& to) {
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    // rename() puts the file in place in one step over a file, a FIFO or a
    // link (the link itself, never what it names), and refuses a folder: what
    // a folder holds (perhaps outside the cache, through a linked sub-folder)
    // is never the download's to delete.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        if (error == EISDIR) throw folderInPlaceError(to, "file");
        throw fs::filesystem_error("cannot move the download into place", from, to,
                                   std::error_code(error, std::generic_category()));
    }
}

namespace {

HttpRequest downloadRequest(const Url& url, const std::optional<std::string>& token, std::chrono::milliseconds idleTimeout) {
    HttpRequest request;
    request.url = url;
    request.idleTimeout = idleTimeout;
    request.followRedirects = true;
    // An empty token is no token: "Bearer " with nothing after it is no credential.
    if (token && !token->empty()) request.headers.set("Authorization", "Bearer " + *token);
    if (!isSafeHeaderValue(request.headers.value("Authorization").value_or(""))) {
        throw std::invalid_argument("The access token holds a line break and cannot be sent");
    }
    return request;
}

// A partial file the transfer may write: a regular file known under this one
// name. A link (whose target would receive the bytes), a file that is also
// known elsewhere (a hard link), a FIFO or a device is none.
bool isOwnRegularFile(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// Takes away an entry that is no partial file of ours: a link itself (never
// what it names), a FIFO, another name of a file. A folder is refused and
// left alone, empty or not.
void removeForeignEntry(const fs::path& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw Downloader::folderInPlaceError(path, "partial file");
    std::error_code error;
    fs::remove(path, error);
    if (error) throw std::system_error(error, "cannot remove " + path.string() + ", which is not a partial file");
    HubLogger::shared().error("Partial file " + path.string() +
                              " was not a regular file of its own; removed it and starting the download afresh.");
}

// Opens the partial file for reading and appending (creating it when
// missing), positioned at its end, and gives its size. Whatever else lies at
// its name is removed first, and what was opened is checked again, so bytes go
// only into a regular file of the cache's own and the open never blocks. A
// partial file that another transfer (in this process or another) holds is
// refused: two writers would interleave their bytes.
FileDescriptor openPartialFile(const fs::path& path, int64_t& size) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !isOwnRegularFile(info)) removeForeignEntry(path, info);
        const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        FileDescriptor fd(::open(path.c_str(), flags, 0644));
        if (fd.get() < 0) {
            // Something that is no regular file took the name after the look.
            if (errno == ELOOP || errno == ENXIO || errno == EISDIR) continue;
            throwErrno("cannot open " + path.string());
        }
        if (::fstat(fd.get(), &info) != 0) throwErrno("cannot examine " + path.string());
        if (!isOwnRegularFile(info)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError,
                                            "another download is writing " + path.filename().string());
        }
        size = static_cast<int64_t>(info.st_size);
        if (size > 0 && ::lseek(fd.get(), 0, SEEK_END) < 0) throwErrno("cannot seek " + path.string());
        return fd;
    }
    throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError,
                                    "the partial file " + path.filename().string() +
                                        " keeps being replaced by something that is not a regular file");
}

// True while `path` still names the open file `fd`.
bool stillNamesFile(const fs::path& path, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

enum class AttemptEnd { complete, broken, rangeRefused };

// One request from the committed size on. A stream that broke after its
// answer started, with retries left, ends `broken`; every other failure is
// thrown, with what it wrote rolled back.
AttemptEnd runAttempt(const HttpRequest& request, ChunkWriter::Shared& shared, std::stop_token stop) {
    HttpRequest attempt = request;
    bool askedForRange = shared.bytesOnDisk > 0;
    if (askedForRange) attempt.headers.set("Range", "bytes=" + std::to_string(shared.bytesOnDisk) + "-");
    ChunkWriter writer(shared, askedForRange);
    try {
        HttpClient::perform(attempt, writer, stop);
    } catch (const UrlError& error) {
        writer.rollBack();
        if (error.code() == UrlError::Code::cancelled || !writer.responseStarted() || *shared.retriesLeft <= 0) throw;
        return AttemptEnd::broken;
    } catch (...) {
        try {
            writer.rollBack();
        } catch (...) {
            // The first failure is the one to report.
        }
        if (writer.overflowed()) ::unlink(shared.path.c_str());
        throw;
    }
    if (writer.outcome() == ChunkWriter::Outcome::rangeNotSatisfiable) return AttemptEnd::rangeRefused;
    writer.finish();
    return AttemptEnd::complete;
}

// Compares what reached the disk with the size and digest it must have; a
// file that can never become right is deleted so it seeds no resumption.
void checkReceivedFile(int fd, const fs::path& path, std::optional<int64_t> wantedSize, Sha256& hash,
                       const std::optional<std::string>& expectedSha256, const fs::path& destination) {
    off_t actualSize = ::lseek(fd, 0, SEEK_END);
    if (actualSize < 0) throwErrno("cannot seek " + path.string());
    if (wantedSize && *wantedSize != actualSize) {
        if (actualSize > *wantedSize) ::unlink(path.c_str());
        throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError,
                                        "expected " + std::to_string(*wantedSize) + " bytes but received " +
                                            std::to_string(actualSize));
    }
    if (expectedSha256) {
        std::string digest = hash.finalHex();
        if (digest != *expectedSha256) {
            ::unlink(path.c_str());
            throw EnvironmentError::fileIntegrity("Hash mismatch for " + destination.filename().string());
        }
    }
}

// Runs requests until the partial file holds the whole answer, retrying a
// broken stream after a pause and starting over once after a refused range.
void streamToPartialFile(const HttpRequest& request, ChunkWriter::Shared& shared, const DownloaderSettings& settings,
                         const std::optional<std::string>& expectedSha256, std::stop_token stop) {
    bool restartedAfterRefusedRange = false;
    const int attemptLimit = Downloader::maxAttempts(settings, shared.chunkSize, shared.expectedSize);
    for (int attempts = 1;; ++attempts) {
        if (attempts > attemptLimit) {
            refuse("gave up after " + std::to_string(attemptLimit) + " requests for one file");
        }
        switch (runAttempt(request, shared, stop)) {
        case AttemptEnd::complete: return;
        case AttemptEnd::broken:
            pauseOrCancel(settings.retryDelay, stop);
            --*shared.retriesLeft;
            continue;
        case AttemptEnd::rangeRefused: break;
        }
        // Nothing beyond the partial file: it is either the whole file
        // already, or it does not belong to this file at all.
        bool complete = shared.expectedSize && shared.bytesOnDisk == *shared.expectedSize &&
                        (!expectedSha256 || shared.hash->currentHex() == *expectedSha256);
        if (complete) return;
        if (restartedAfterRefusedRange) {
            throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError, "the server refused every range");
        }
        restartedAfterRefusedRange = true;
        if (::ftruncate(shared.fd, 0) != 0 || ::lseek(shared.fd, 0, SEEK_SET) < 0) {
            throwErrno("cannot restart " + shared.path.string());
        }
        shared.bytesOnDisk = 0;
        shared.hash->reset();
    }
}

}  // namespace

void Downloader::runDownload(const Url& url, std::optional<std::string> token, std::stop_token stop) {
    try {
        const HttpRequest request = downloadRequest(url, token, settings_.idleTimeout);
        int64_t resumeSize = 0;
        FileDescriptor fd = openPartialFile(incompleteDestination_, resumeSize);
        double initialProgress = 0;
        if (resumeSize > 0 && expectedSize_ && *expectedSize_ > 0) {
            initialProgress = static_cast<double>(resumeSize) / static_cast<double>(*expectedSize_);
        }
        broadcaster_.broadcast(DownloadState::downloading(initialProgress, std::nullopt));

        Sha256 hash;
        if (expectedSha256_ && resumeSize > 0) hashPrefix(fd.get(), incompleteDestination_, resumeSize, hash, stop);
        int retriesLeft = settings_.numRetries;
        ChunkWriter::Shared shared{fd.get(),      incompleteDestination_, chunkSize_,
                                   expectedSize_, resumeSize,            &hash,
                                   &broadcaster_, &retriesLeft,          settings_.numRetries,
                                   resumeSize,    std::nullopt};
        streamToPartialFile(request, shared, settings_, expectedSha256_, stop);

        // Without an expected size the answer's own announcement is the measure.
        checkReceivedFile(fd.get(), incompleteDestination_, expectedSize_ ? expectedSize_ : shared.announcedSize, hash,
                          expectedSha256_, destination_);
        if (stop.stop_requested()) throw UrlError(UrlError::Code::cancelled);
        // What moves into place must be the file these bytes went into.
        if (!stillNamesFile(incompleteDestination_, fd.get())) {
            refuse("the partial file " + incompleteDestination_.filename().string() +
                   " was replaced during the transfer");
        }
        moveDownloadedFile(incompleteDestination_, destination_);
        broadcaster_.broadcast(DownloadState::completed(destination_));
    } catch (...) {
        broadcaster_.broadcast(DownloadState::failed(std::current_exception()));
    }
}

}  // namespace hub
