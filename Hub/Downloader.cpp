#include "Hub/Downloader.h"

#include "Hub/EnvironmentError.h"
#include "Hub/HttpClient.h"
#include "Hub/Sha256.h"
#include "Hub/UrlError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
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

// Feeds the first `length` bytes of `path` to `hash`.
void hashPrefix(const fs::path& path, int64_t length, Sha256& hash) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno("cannot read " + path.string());
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        ssize_t n = ::read(fd.get(), buffer.data(), static_cast<size_t>(std::min<int64_t>(length, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot read " + path.string());
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(n));
        length -= n;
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

// The first byte position of a "Content-Range: bytes START-END/TOTAL" value.
std::optional<int64_t> contentRangeStart(const std::string& value) {
    auto space = value.find(' ');
    auto dash = value.find('-');
    if (space == std::string::npos || dash == std::string::npos || dash < space) return std::nullopt;
    return parseDecimalInt64(std::string_view(value).substr(space + 1, dash - space - 1));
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
        int status = response.statusCode;
        if (status == 416 && askedForRange_) {
            outcome_ = Outcome::rangeNotSatisfiable;
            return false;
        }
        if (status < 200 || status > 299) {
            throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError,
                                            "the server answered with HTTP status " + std::to_string(status));
        }
        if (askedForRange_ && status != 206) {
            // The server ignored the range and sends the whole file: start the
            // partial file over instead of appending a second copy to it.
            restartFile();
        } else if (askedForRange_) {
            auto range = response.headers.value("Content-Range");
            auto start = range ? contentRangeStart(*range) : std::nullopt;
            if (start && *start != shared_.bytesOnDisk) {
                throw Downloader::DownloadError(Downloader::DownloadError::Code::unexpectedError,
                                                "the server sent a range that starts at " + std::to_string(*start) +
                                                    " instead of " + std::to_string(shared_.bytesOnDisk));
            }
        }
        responseStarted_ = true;
        reportTime_ = Clock::now();
        return true;
    }

    void onData(const char* data, size_t size) override {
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
        *shared_.retriesLeft = shared_.numRetries;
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
    int64_t resumeSize = incompleteFileSize(incompleteDestination_);
    auto stream = broadcaster_.subscribe();
    job_ = std::jthread([this, url, token = std::move(token), resumeSize](std::stop_token stop) {
        runDownload(url, token, resumeSize, stop);
    });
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
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
}

void Downloader::moveDownloadedFile(const fs::path& from, const fs::path& to) {
    if (fs::exists(fs::symlink_status(to))) fs::remove_all(to);
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    fs::rename(from, to);
}

void Downloader::runDownload(const Url& url, std::optional<std::string> token, int64_t resumeSize,
                             std::stop_token stop) {
    try {
        HttpRequest request;
        request.url = url;
        request.idleTimeout = settings_.idleTimeout;
        request.followRedirects = true;
        if (token) request.headers.set("Authorization", "Bearer " + *token);
        if (!isSafeHeaderValue(request.headers.value("Authorization").value_or(""))) {
            throw std::invalid_argument("The access token holds a line break and cannot be sent");
        }

        double initialProgress = 0;
        if (resumeSize > 0 && expectedSize_ && *expectedSize_ > 0) {
            initialProgress = static_cast<double>(resumeSize) / static_cast<double>(*expectedSize_);
        }
        broadcaster_.broadcast(DownloadState::downloading(initialProgress, std::nullopt));

        FileDescriptor fd(::open(incompleteDestination_.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0) throwErrno("cannot open " + incompleteDestination_.string());
        // Two transfers appending to one partial file would interleave their
        // bytes; the second one is refused instead.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            throw DownloadError(DownloadError::Code::unexpectedError,
                                "another download is writing " + incompleteDestination_.filename().string());
        }
        if (resumeSize > 0 && ::lseek(fd.get(), 0, SEEK_END) < 0) throwErrno("cannot seek " + incompleteDestination_.string());

        Sha256 hash;
        if (expectedSha256_ && resumeSize > 0) hashPrefix(incompleteDestination_, resumeSize, hash);

        int retriesLeft = settings_.numRetries;
        ChunkWriter::Shared shared{fd.get(), incompleteDestination_, chunkSize_, expectedSize_, resumeSize,
                                   &hash, &broadcaster_, &retriesLeft, settings_.numRetries};
        bool restartedAfterRefusedRange = false;
        for (;;) {
            HttpRequest attempt = request;
            bool askedForRange = shared.bytesOnDisk > 0;
            if (askedForRange) attempt.headers.set("Range", "bytes=" + std::to_string(shared.bytesOnDisk) + "-");
            ChunkWriter writer(shared, askedForRange);
            try {
                HttpClient::perform(attempt, writer, stop);
            } catch (const UrlError& error) {
                writer.rollBack();
                if (error.code() == UrlError::Code::cancelled || !writer.responseStarted() || retriesLeft <= 0) throw;
                pauseOrCancel(settings_.retryDelay, stop);
                --retriesLeft;
                continue;
            } catch (...) {
                try {
                    writer.rollBack();
                } catch (...) {
                    // The first failure is the one to report.
                }
                throw;
            }
            if (writer.outcome() == ChunkWriter::Outcome::rangeNotSatisfiable) {
                // Nothing beyond the partial file: it is either the whole file
                // already, or it does not belong to this file at all.
                bool complete = expectedSize_ && shared.bytesOnDisk == *expectedSize_ &&
                                (!expectedSha256_ || hash.currentHex() == *expectedSha256_);
                if (complete) {
                    break;
                }
                if (restartedAfterRefusedRange) {
                    throw DownloadError(DownloadError::Code::unexpectedError, "the server refused every range");
                }
                restartedAfterRefusedRange = true;
                if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) < 0) {
                    throwErrno("cannot restart " + incompleteDestination_.string());
                }
                shared.bytesOnDisk = 0;
                hash.reset();
                continue;
            }
            writer.finish();
            break;
        }

        off_t actualSize = ::lseek(fd.get(), 0, SEEK_END);
        if (actualSize < 0) throwErrno("cannot seek " + incompleteDestination_.string());
        if (expectedSize_ && *expectedSize_ != actualSize) {
            if (actualSize > *expectedSize_) ::unlink(incompleteDestination_.c_str());
            throw DownloadError(DownloadError::Code::unexpectedError,
                                "expected " + std::to_string(*expectedSize_) + " bytes but received " +
                                    std::to_string(actualSize));
        }
        if (expectedSha256_) {
            std::string digest = hash.finalHex();
            if (digest != *expectedSha256_) {
                // A partial file with wrong content must not seed a later resumption.
                ::unlink(incompleteDestination_.c_str());
                throw EnvironmentError::fileIntegrity("Hash mismatch for " + destination_.filename().string());
            }
        }
        if (stop.stop_requested()) throw UrlError(UrlError::Code::cancelled);
        moveDownloadedFile(incompleteDestination_, destination_);
        broadcaster_.broadcast(DownloadState::completed(destination_));
    } catch (...) {
        broadcaster_.broadcast(DownloadState::failed(std::current_exception()));
    }
}

}  // namespace hub
