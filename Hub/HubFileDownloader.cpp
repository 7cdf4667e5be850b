#include "Hub/HubApi.h"

#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace hub {
namespace {

namespace fs = std::filesystem;

fs::path appendRelative(const fs::path& base, std::string_view relative) { return base / fs::path(relative); }

// Listens to the transfer until it completes or fails. A stream that ends
// without either is a failure: nothing says the file arrived.
void listen(Downloader::StateStream& states, const HubApi::FileProgressHandler& handler) {
    using Kind = Downloader::DownloadState::Kind;
    while (auto state = states.next()) {
        switch (state->kind) {
        case Kind::notStarted: break;
        case Kind::downloading:
            if (handler) handler(state->progress, state->speed);
            break;
        case Kind::completed: return;
        case Kind::failed: std::rethrow_exception(state->error);
        }
    }
    throw HubClientError::downloadError("the transfer ended without reporting a result");
}

}  // namespace

Url HubApi::HubFileDownloader::source() const {
    std::string base = endpoint.value_or(std::string(kDefaultEndpoint));
    auto url = Url::parse(base);
    if (!url) throw HubClientError::downloadError("the hub endpoint \"" + base + "\" is not a valid URL");
    Url out = *url;
    if (repo.type != RepoType::models) out = out.appendingPathComponent(rawValue(repo.type));
    return out.appendingPath(repo.id)
        .appendingPathComponent("resolve")
        .appendingPathComponent(revision)
        .appendingPath(relativeFilename);
}

fs::path HubApi::HubFileDownloader::destination() const { return appendRelative(repoDestination, relativeFilename); }

fs::path HubApi::HubFileDownloader::metadataPath() const {
    return appendRelative(repoMetadataDestination, relativeFilename + ".metadata");
}

fs::path HubApi::HubFileDownloader::incompletePath(std::string_view etag) const {
    return appendRelative(repoMetadataDestination, relativeFilename + "." + std::string(etag) + ".incomplete");
}

bool HubApi::HubFileDownloader::downloaded() const {
    // The cache keeps its copies as regular files. Anything else there (a
    // link, a FIFO, a folder) is no copy: it is replaced, and never read.
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(destination(), error));
}

void HubApi::HubFileDownloader::prepareCacheDestination(const fs::path& incompleteFile) const {
    fs::create_directories(incompleteFile.parent_path());
    std::error_code error;
    if (fs::exists(fs::symlink_status(incompleteFile, error))) return;
    // Create it empty; an existing partial file is the resume point and stays.
    // Whatever else lies there is the transfer's to replace: it takes only a
    // regular file (see Downloader::startDownload).
    int fd = ::open(incompleteFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + incompleteFile.string());
    }
    if (fd >= 0) ::close(fd);
}

fs::path HubApi::HubFileDownloader::download(const FileProgressHandler& progressHandler, std::stop_token stop) const {
    try {
        return downloadFile(progressHandler, stop);
    } catch (const std::system_error&) {
        // Covers std::filesystem errors too: a path the cache cannot hold.
        throw HubClientError::fileSystemError(std::current_exception());
    }
}

fs::path HubApi::HubFileDownloader::downloadFile(const FileProgressHandler& progressHandler,
                                                 std::stop_token stop) const {
    // Names from the server become paths: check them before touching the disk.
    checkSafeRelativeFilename(relativeFilename);

    auto local = hub->readDownloadMetadata(metadataPath());
    FileMetadata remote = hub->getFileMetadata(source(), stop);

    std::string remoteCommit = remote.commitHash.value_or("");
    std::string localCommit = local ? local->commitHash : "";
    bool isDownloaded = downloaded();
    if (hub->isValidHash(remoteCommit, commitHashPattern) && isDownloaded && local && localCommit == remoteCommit) {
        return destination();
    }
    if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty()) {
        throw EnvironmentError::invalidMetadata("File metadata must have been retrieved from server");
    }
    const std::string& etag = *remote.etag;
    checkSafeEtag(etag);
    bool etagIsSha256 = hub->isValidHash(etag, sha256Pattern);

    if (isDownloaded) {
        if (local && local->etag == etag) {
            hub->writeDownloadMetadata(*remote.commitHash, etag, metadataPath());
            return destination();
        }
        if (etagIsSha256 && hub->computeFileHash(destination(), stop) == etag) {
            hub->writeDownloadMetadata(*remote.commitHash, etag, metadataPath());
            return destination();
        }
    }

    // A folder where the file belongs stays, and fails this file before any
    // byte is transferred (the move into place would refuse it anyway).
    Downloader::checkNoFolderAt(destination(), "file");
    fs::path incomplete = incompletePath(etag);
    prepareCacheDestination(incomplete);
    {
        Downloader downloader(destination(), incomplete, backgroundSession, Downloader::kDefaultChunkSize,
                              hub->transferSettings(),
                              etagIsSha256 ? std::optional<std::string>(etag) : std::nullopt);
        auto states = downloader.startDownload(source(), hfToken, remote.size);
        std::stop_callback onCancel(stop, [&downloader] { downloader.cancel(); });
        listen(*states, progressHandler);
        // Leaving the scope waits for the transfer thread, so the partial
        // file is quiet when this returns or throws.
    }
    hub->writeDownloadMetadata(*remote.commitHash, etag, metadataPath());
    return destination();
}

}  // namespace hub
