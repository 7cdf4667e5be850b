/*
 * Forwards each shortcut to the process-wide client and fills in what the short forms leave out.
 * Every overload ends in one HubApi call: a string repository id becomes a model repository
 * through modelRepo, a single glob becomes a one-element list through one, and every revision
 * passed on is "main". The two snapshot families differ only in the progress handler type they
 * forward. whoami alone builds a client of its own, so the token it is given is the one sent.
 */
#include "Hub/Hub.h"

namespace hub {
namespace {

// A bare id is always taken as a model repository; other repository types need the Repo overloads.
Repo modelRepo(const std::string& id) { return Repo{id, RepoType::models}; }
// Wraps one glob so that the single-glob overloads reach the list form.
std::vector<std::string> one(const std::string& glob) { return {glob}; }

}  // namespace

// Every string and single-glob overload of getFilenames funnels into this one.
std::vector<std::string> Hub::getFilenames(const Repo& from, const std::vector<std::string>& matching) {
    return HubApi::shared().getFilenames(from, "main", matching);
}
std::vector<std::string> Hub::getFilenames(const std::string& from, const std::vector<std::string>& matching) {
    return getFilenames(modelRepo(from), matching);
}
std::vector<std::string> Hub::getFilenames(const Repo& from, const std::string& matching) {
    return getFilenames(from, one(matching));
}
std::vector<std::string> Hub::getFilenames(const std::string& from, const std::string& matching) {
    return getFilenames(modelRepo(from), one(matching));
}

// The ProgressHandler and SpeedProgressHandler families are otherwise identical; each reaches the
// matching HubApi::snapshot overload at "main".
std::filesystem::path Hub::snapshot(const Repo& from, const std::vector<std::string>& matching,
                                    const HubApi::ProgressHandler& progressHandler) {
    return HubApi::shared().snapshot(from, "main", matching, progressHandler);
}
std::filesystem::path Hub::snapshot(const std::string& from, const std::vector<std::string>& matching,
                                    const HubApi::ProgressHandler& progressHandler) {
    return snapshot(modelRepo(from), matching, progressHandler);
}
std::filesystem::path Hub::snapshot(const Repo& from, const std::string& matching,
                                    const HubApi::ProgressHandler& progressHandler) {
    return snapshot(from, one(matching), progressHandler);
}
std::filesystem::path Hub::snapshot(const std::string& from, const std::string& matching,
                                    const HubApi::ProgressHandler& progressHandler) {
    return snapshot(modelRepo(from), one(matching), progressHandler);
}
std::filesystem::path Hub::snapshot(const Repo& from, const std::vector<std::string>& matching,
                                    const HubApi::SpeedProgressHandler& progressHandler) {
    return HubApi::shared().snapshot(from, "main", matching, progressHandler);
}
std::filesystem::path Hub::snapshot(const std::string& from, const std::vector<std::string>& matching,
                                    const HubApi::SpeedProgressHandler& progressHandler) {
    return snapshot(modelRepo(from), matching, progressHandler);
}
std::filesystem::path Hub::snapshot(const Repo& from, const std::string& matching,
                                    const HubApi::SpeedProgressHandler& progressHandler) {
    return snapshot(from, one(matching), progressHandler);
}
std::filesystem::path Hub::snapshot(const std::string& from, const std::string& matching,
                                    const HubApi::SpeedProgressHandler& progressHandler) {
    return snapshot(modelRepo(from), one(matching), progressHandler);
}

// A fresh client with only hfToken set; its other options keep their defaults, so the endpoint and
// download base are chosen as the HubApi constructor does for an unset option.
Config Hub::whoami(const std::string& token) {
    HubApiOptions options;
    options.hfToken = token;
    return HubApi(options).whoami();
}

// The URL is used as given, with no repository or revision filled in.
HubApi::FileMetadata Hub::getFileMetadata(const Url& fileURL) { return HubApi::shared().getFileMetadata(fileURL); }

// The list forms list the repository at "main" first, then fetch the metadata of each selected
// file.
std::vector<HubApi::FileMetadata> Hub::getFileMetadata(const Repo& from, const std::vector<std::string>& matching) {
    return HubApi::shared().getFileMetadata(from, "main", matching);
}
std::vector<HubApi::FileMetadata> Hub::getFileMetadata(const std::string& from,
                                                       const std::vector<std::string>& matching) {
    return getFileMetadata(modelRepo(from), matching);
}
std::vector<HubApi::FileMetadata> Hub::getFileMetadata(const Repo& from, const std::string& matching) {
    return getFileMetadata(from, one(matching));
}
std::vector<HubApi::FileMetadata> Hub::getFileMetadata(const std::string& from, const std::string& matching) {
    return getFileMetadata(modelRepo(from), one(matching));
}

}  // namespace hub
