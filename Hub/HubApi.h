#pragma once

// HubApi: the client of the public model hub. One value holds where downloads
// go, the access token, the endpoint, whether the client works offline and
// the hash patterns of the cache checks. Its operations list repositories,
// read file metadata, download single files into the snapshot cache and take
// snapshots of whole repositories (online, or from the cache when offline).
// A HubApi never changes after construction and may be copied and used from
// any thread.
//
//   hub::HubApi api({.downloadBase = "/tmp/models"});  // endpoint: "HF_ENDPOINT" or the default
//   std::vector<std::string> names = api.getFilenames("org/model", "*.json");
//   std::filesystem::path folder = api.snapshot("org/model", "main", "*.json", [](const hub::Progress& overall) {
//       std::printf("%.0f%%\n", 100 * overall.fractionCompleted());
//   });
//   hub::Config config = api.configuration("config.json", hub::Repo{"org/model"});  // from the snapshot
//   std::optional<std::string> kind = config["model_type"].string();

#include "Hub/Config.h"
#include "Hub/DownloadMetadata.h"
#include "Hub/Downloader.h"
#include "Hub/EnvironmentError.h"
#include "Hub/HttpClient.h"
#include "Hub/HubLogger.h"
#include "Hub/NetworkMonitor.h"
#include "Hub/Progress.h"
#include "Hub/Repo.h"
#include "Hub/Url.h"
#include "platform/base/RegularFile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hub {

// The initialiser's arguments; every one may be left out.
struct HubApiOptions {
    std::optional<std::filesystem::path> downloadBase;
    std::optional<std::string> hfToken;
    std::optional<std::string> endpoint;
    bool useBackgroundSession = false;
    std::optional<bool> useOfflineMode;

    // The monitor whose state decides offline work when useOfflineMode is
    // unset; none means the process-wide NetworkMonitor::shared().
    std::shared_ptr<NetworkMonitor> networkMonitor;
    // Idle time-out of listing, account and HEAD requests.
    std::chrono::milliseconds requestTimeout{60'000};
    // Time-outs and retries of file transfers.
    DownloaderSettings transfer;
};

class HubApi {
public:
    using EnvironmentError = hub::EnvironmentError;
    using LocalDownloadFileMetadata = hub::LocalDownloadFileMetadata;

    // The hub's address when neither the caller nor "HF_ENDPOINT" names one.
    static constexpr std::string_view kDefaultEndpoint = "https://hub.velmorand.org";
    static constexpr std::string_view sha256Pattern = "^[0-9a-f]{64}$";
    static constexpr std::string_view commitHashPattern = "^[0-9a-f]{40}$";

    using Options = HubApiOptions;

    struct XetFileData {
        std::string fileHash;
        std::string refreshRoute;
    };

    struct FileMetadata {
        std::optional<std::string> commitHash;
        std::optional<std::string> etag;
        std::string location;
        std::optional<int64_t> size;
        std::optional<XetFileData> xetFileData;
    };

    using ProgressHandler = std::function<void(const Progress& overall)>;
    using SpeedProgressHandler = std::function<void(const Progress& overall, std::optional<double> speed)>;
    using FileProgressHandler = std::function<void(double fraction, std::optional<double> speed)>;

    // Brings one repository file into the cache (see download()).
    struct HubFileDownloader {
        std::shared_ptr<const HubApi> hub;
        Repo repo;
        std::string revision;
        std::filesystem::path repoDestination;
        std::filesystem::path repoMetadataDestination;
        std::string relativeFilename;
        std::optional<std::string> hfToken;
        std::optional<std::string> endpoint;
        bool backgroundSession = false;

        Url source() const;
        std::filesystem::path destination() const;
        std::filesystem::path metadataPath() const;
        std::filesystem::path incompletePath(std::string_view etag) const;
        bool downloaded() const;
        void prepareCacheDestination(const std::filesystem::path& incompleteFile) const;
        // Returns the local file, downloading it unless the cached copy is
        // current. `stop` cancels the metadata request or the transfer under
        // way (UrlError::cancelled).
        std::filesystem::path download(const FileProgressHandler& progressHandler = {},
                                       std::stop_token stop = {}) const;

    private:
        std::filesystem::path downloadFile(const FileProgressHandler& progressHandler, std::stop_token stop) const;
    };

    explicit HubApi(Options options = {});

    // The process-wide client, built once with every argument left out.
    static HubApi shared();
    static HubLogger& logger() { return HubLogger::shared(); }

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::optional<std::string>& hfToken() const { return hfToken_; }
    const std::string& endpoint() const { return endpoint_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }
    std::optional<bool> useOfflineMode() const { return useOfflineMode_; }
    const DownloaderSettings& transferSettings() const { return transfer_; }

    // Requests (the token is sent only when present and non-empty). A
    // triggered `stop` ends a request under way with UrlError::cancelled, here
    // and in every operation below that takes one.
    std::pair<std::string, HttpResponse> httpGet(const Url& url, std::stop_token stop = {}) const;
    HttpResponse httpHead(const Url& url, std::stop_token stop = {}) const;

    // Listing, account and configuration files.
    std::vector<std::string> getFilenames(const Repo& repo, const std::string& revision,
                                          const std::vector<std::string>& globs, std::stop_token stop = {}) const;
    std::vector<std::string> getFilenames(const std::string& repoId, const std::vector<std::string>& globs) const;
    std::vector<std::string> getFilenames(const Repo& repo, const std::string& glob) const;
    std::vector<std::string> getFilenames(const std::string& repoId, const std::string& glob) const;
    Config whoami(std::stop_token stop = {}) const;
    // A JSON object read from a file. Only a regular file is read, never
    // waiting on a FIFO or a device; inside the download folder (the cache) a
    // link at the file's own name is not followed either. A missing file
    // (ENOENT), anything else at the name (EINVAL, JsonReader::kNotRegularFile)
    // and a file that cannot be read raise std::filesystem::filesystem_error
    // naming the file.
    Config configuration(const std::filesystem::path& fileURL) const;
    // The file `fileName` of the repository's folder in the cache.
    Config configuration(std::string_view fileName, const Repo& repo) const;
    std::filesystem::path localRepoLocation(const Repo& repo) const;
    // True when `path` lies inside the download folder, judged by its
    // spelling (made absolute): links on the way are not resolved.
    bool inDownloadBase(const std::filesystem::path& path) const;
    // How the files at `path` are opened: a link at a file's own name is
    // followed outside the download folder only.
    platform::Links linksAt(const std::filesystem::path& path) const;
    static std::vector<std::filesystem::path> getFileUrls(const std::filesystem::path& folder);

    // Remote file metadata.
    FileMetadata getFileMetadata(const Url& url, std::stop_token stop = {}) const;
    std::vector<FileMetadata> getFileMetadata(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs, std::stop_token stop = {}) const;
    std::vector<FileMetadata> getFileMetadata(const std::string& repoId, const std::string& revision,
                                              const std::vector<std::string>& globs) const;
    std::vector<FileMetadata> getFileMetadata(const Repo& repo, const std::string& revision,
                                              const std::string& glob) const;
    std::vector<FileMetadata> getFileMetadata(const std::string& repoId, const std::string& revision,
                                              const std::string& glob) const;

    // Cache records and hashing.
    std::optional<LocalDownloadFileMetadata> readDownloadMetadata(const std::filesystem::path& metadataPath) const;
    void writeDownloadMetadata(std::string_view commitHash, std::string_view etag,
                               const std::filesystem::path& metadataPath) const;
    bool isValidHash(std::string_view hash, std::string_view pattern) const;
    // Stops with UrlError::cancelled when `stop` is triggered.
    std::string computeFileHash(const std::filesystem::path& file, std::stop_token stop = {}) const;

    // Snapshots. A cancelled snapshot throws UrlError::cancelled.
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision,
                                   const std::vector<std::string>& globs, const ProgressHandler& handler = {},
                                   std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision,
                                   const std::vector<std::string>& globs, const ProgressHandler& handler = {},
                                   std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision, const std::string& glob,
                                   const ProgressHandler& handler = {}, std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision, const std::string& glob,
                                   const ProgressHandler& handler = {}, std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision,
                                   const std::vector<std::string>& globs, const SpeedProgressHandler& handler,
                                   std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision,
                                   const std::vector<std::string>& globs, const SpeedProgressHandler& handler,
                                   std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision, const std::string& glob,
                                   const SpeedProgressHandler& handler, std::stop_token stop = {}) const;
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision, const std::string& glob,
                                   const SpeedProgressHandler& handler, std::stop_token stop = {}) const;

    // The monitor whose state decides offline work.
    NetworkMonitor& offlineMonitor() const;

private:
    Url endpointUrl() const;
    HttpHeaders authorizationHeaders() const;
    Url resolveBase(const Repo& repo, const std::string& revision) const;
    std::filesystem::path offlineSnapshot(const std::filesystem::path& repoFolder,
                                          const std::filesystem::path& metadataFolder, std::stop_token stop) const;

    std::filesystem::path downloadBase_;
    std::optional<std::string> hfToken_;
    std::string endpoint_;
    bool useBackgroundSession_ = false;
    std::optional<bool> useOfflineMode_;
    std::shared_ptr<NetworkMonitor> networkMonitor_;
    std::chrono::milliseconds requestTimeout_{60'000};
    DownloaderSettings transfer_;
};

// The token search: "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", the file named by
// "HF_TOKEN_PATH", "token" in "HF_HOME", then ~/.cache/huggingface/token and
// ~/.huggingface/token; the first non-empty value, exactly as read.
std::optional<std::string> hfTokenFromEnv();
// "HF_ENDPOINT" when set (even empty), else the default endpoint.
std::string hfEndpointFromEnv();
// The user's documents folder (XDG), or nothing.
std::optional<std::filesystem::path> userDocumentsFolder();

// Refuses a repository file name that would leave the repository folder or
// reach the cache records: empty, absolute, with a NUL, a "..", an empty or
// "." component, or ".cache" as first component. Throws HubClientError.
void checkSafeRelativeFilename(std::string_view name);
// Refuses an etag that cannot be part of a file name ("/", NUL, line breaks;
// EnvironmentError) or that is longer than kMaxEtagLength (HubClientError).
void checkSafeEtag(std::string_view etag);
// Real etags are digests of 40 or 64 hex digits; 128 leaves room for any
// other scheme and still fits a partial file's name within NAME_MAX.
inline constexpr size_t kMaxEtagLength = 128;

// Refuses (HubClientError) a listing that names one path both as a file and
// as a folder ("sub" and "sub/a.txt"): the second would replace the first.
void checkNoFileFolderClash(const std::vector<std::string>& names);

// The most files a repository listing may name. The largest real
// repositories hold a few tens of thousands of files; every listed name may
// cost a request and a file, so a listing beyond this is refused as a whole.
inline constexpr size_t kMaxListedFiles = 100'000;

// The file names of a repository listing answer, in order; HubClientError
// (parseError) when the answer is not JSON or an entry has no string
// "rfilename", (downloadError) when it has more than `maxFiles` entries: the
// reading stops at the first entry too many.
std::vector<std::string> parseRepositoryListing(std::string_view body, size_t maxFiles = kMaxListedFiles);

// The file metadata a HEAD answer (after relative redirects) gives for `url`.
HubApi::FileMetadata fileMetadataFromResponse(const HttpResponse& response, const Url& url,
                                              const std::string& endpoint);

// XDG_DOCUMENTS_DIR from the text of a user-dirs.dirs file, "$HOME" replaced
// by `home`; nothing unless the line gives an absolute path.
std::optional<std::filesystem::path> documentsFolderFromUserDirs(std::string_view text,
                                                                 const std::filesystem::path& home);

// The most bytes a listing, an account answer or any other answer read into
// memory may hold: the largest real repository listings are a few MiB.
inline constexpr size_t kMaxInMemoryAnswer = 64 * 1024 * 1024;

// The glob rule of the listing: fnmatch without flags. A backslash makes the
// character after it stand for itself.
bool globMatches(const std::string& glob, const std::string& name);

// A glob that matches `name` literally, usable as part of a longer glob: a
// backslash goes before every character the rule above reads as a pattern
// ("*", "?", "[", "]" and the backslash itself).
std::string globEscaped(std::string_view name);

}  // namespace hub
