/*
 * Downloads a repository's files into its local folder, or in offline mode checks that the copy
 * already there is complete. The main snapshot overload derives the local and metadata folders and
 * asks decideOfflineMode. Offline, it verifies the local files against their recorded metadata.
 * Online, it lists the remote files, checks every name, and downloads the files one by one while a
 * Progress tree counts one unit per file. The other overloads only turn a plain id into a models
 * Repo, a single glob into a list, or a speed handler into a progress handler.
 */
#include "Hub/HubApi.h"

#include "Hub/HubClientError.h"
#include "Hub/UrlError.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

fs::path metadataFolderOf(const fs::path& repoFolder) { return repoFolder / ".cache" / "huggingface" / "download"; }

}  // namespace

fs::path HubApi::offlineSnapshot(const fs::path& repoFolder, const fs::path& metadataFolder,
                                 std::stop_token stop) const {
    std::error_code error;
    // With the error_code overload, a folder that cannot be checked counts as absent.
    if (!fs::exists(repoFolder, error)) {
        throw EnvironmentError::offlineMode("Repository not available locally");
    }
    auto files = getFileUrls(repoFolder);
    if (files.empty()) throw EnvironmentError::offlineMode("No files available locally for this repository");
    for (const auto& file : files) {
        // The record mirrors the file's relative path, so <repo>/sub/a.bin has the record
        // <metadata>/sub/a.bin.metadata.
        fs::path record = metadataFolder / file.lexically_relative(repoFolder);
        record += ".metadata";
        auto metadata = readDownloadMetadata(record);
        std::string name = file.filename().string();
        if (!metadata) throw EnvironmentError::offlineMode("Metadata not available for " + name);
        // Only an etag shaped like a SHA-256 digest is compared with the file's hash; any other
        // etag lets the file pass on its metadata alone.
        if (isValidHash(metadata->etag, sha256Pattern) && computeFileHash(file, stop) != metadata->etag) {
            throw EnvironmentError::fileIntegrity("Hash mismatch for " + name);
        }
    }
    return repoFolder;
}

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision, const std::vector<std::string>& globs,
                          const ProgressHandler& handler, std::stop_token stop) const {
    fs::path repoFolder = localRepoLocation(repo);
    fs::path metadataFolder = metadataFolderOf(repoFolder);
    if (decideOfflineMode(useOfflineMode_, offlineMonitor())) return offlineSnapshot(repoFolder, metadataFolder, stop);

    auto names = getFilenames(repo, revision, globs, stop);
    // Every name goes into a local path: refuse the whole listing before the
    // first byte is written if any of them is unsafe.
    for (const auto& name : names) checkSafeRelativeFilename(name);
    checkNoFileFolderClash(names);

    // Each downloader gets a shared copy of this client, so it does not rely on the caller's
    // object staying alive.
    auto self = std::make_shared<const HubApi>(*this);
    Progress overall(static_cast<int64_t>(names.size()));
    for (const auto& name : names) {
        // Each file is a 100-unit child standing for one overall unit, so a file's progress is
        // counted in whole percent.
        auto fileProgress = overall.addChild(100, 1);
        HubFileDownloader downloader{self,        repo, revision, repoFolder, metadataFolder,
                                     name,        hfToken_, endpoint_, useBackgroundSession_};
        downloader.download(
            [&](double fraction, std::optional<double> speed) {
                // The fraction is truncated, so 0.257 gives 25. Reaching 100 here folds the child
                // into the overall count.
                fileProgress->setCompletedUnitCount(static_cast<int64_t>(fraction * 100));
                if (speed) {
                    fileProgress->setThroughput(*speed);
                    overall.setThroughput(*speed);
                }
                // The handler is given the whole tree, not the single file.
                if (handler) handler(overall);
            },
            stop);
        // A cancelled snapshot says so instead of handing out a folder that
        // may lack files.
        if (stop.stop_requested()) throw UrlError(UrlError::Code::cancelled);
        // Setting 100 folds the file into the overall count even if the last callback reported
        // less. When the file has already been folded in, its parent pointer is null and only the
        // count changes.
        fileProgress->setCompletedUnitCount(100);
    }
    // The final call reports the finished tree, and it is the only call when the listing is empty.
    if (handler) handler(overall);
    return repoFolder;
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision,
                          const std::vector<std::string>& globs, const ProgressHandler& handler,
                          std::stop_token stop) const {
    return snapshot(Repo{repoId, RepoType::models}, revision, globs, handler, stop);
}

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision, const std::string& glob,
                          const ProgressHandler& handler, std::stop_token stop) const {
    return snapshot(repo, revision, std::vector<std::string>{glob}, handler, stop);
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision, const std::string& glob,
                          const ProgressHandler& handler, std::stop_token stop) const {
    return snapshot(Repo{repoId, RepoType::models}, revision, std::vector<std::string>{glob}, handler, stop);
}

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision, const std::vector<std::string>& globs,
                          const SpeedProgressHandler& handler, std::stop_token stop) const {
    ProgressHandler wrapper;
    // Capturing `handler` by reference holds because the wrapper is only called during the nested
    // snapshot call below.
    if (handler) wrapper = [&handler](const Progress& overall) { handler(overall, overall.throughput()); };
    return snapshot(repo, revision, globs, wrapper, stop);
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision,
                          const std::vector<std::string>& globs, const SpeedProgressHandler& handler,
                          std::stop_token stop) const {
    return snapshot(Repo{repoId, RepoType::models}, revision, globs, handler, stop);
}

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision, const std::string& glob,
                          const SpeedProgressHandler& handler, std::stop_token stop) const {
    return snapshot(repo, revision, std::vector<std::string>{glob}, handler, stop);
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision, const std::string& glob,
                          const SpeedProgressHandler& handler, std::stop_token stop) const {
    return snapshot(Repo{repoId, RepoType::models}, revision, std::vector<std::string>{glob}, handler, stop);
}

}  // namespace hub
