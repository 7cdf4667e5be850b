#pragma once

// Shortcuts for the common hub operations on the process-wide client
// (HubApi::shared()), at revision "main" where the operation takes one. A
// repository given as a string is a model repository; one glob stands for a
// list holding only it. Results and errors are those of the client.

#include "Hub/HubApi.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hub {

class Hub {
public:
    Hub() = delete;

    static std::vector<std::string> getFilenames(const Repo& from, const std::vector<std::string>& matching);
    static std::vector<std::string> getFilenames(const std::string& from, const std::vector<std::string>& matching);
    static std::vector<std::string> getFilenames(const Repo& from, const std::string& matching);
    static std::vector<std::string> getFilenames(const std::string& from, const std::string& matching);

    static std::filesystem::path snapshot(const Repo& from, const std::vector<std::string>& matching,
                                          const HubApi::ProgressHandler& progressHandler = {});
    static std::filesystem::path snapshot(const std::string& from, const std::vector<std::string>& matching,
                                          const HubApi::ProgressHandler& progressHandler = {});
    static std::filesystem::path snapshot(const Repo& from, const std::string& matching,
                                          const HubApi::ProgressHandler& progressHandler = {});
    static std::filesystem::path snapshot(const std::string& from, const std::string& matching,
                                          const HubApi::ProgressHandler& progressHandler = {});
    static std::filesystem::path snapshot(const Repo& from, const std::vector<std::string>& matching,
                                          const HubApi::SpeedProgressHandler& progressHandler);
    static std::filesystem::path snapshot(const std::string& from, const std::vector<std::string>& matching,
                                          const HubApi::SpeedProgressHandler& progressHandler);
    static std::filesystem::path snapshot(const Repo& from, const std::string& matching,
                                          const HubApi::SpeedProgressHandler& progressHandler);
    static std::filesystem::path snapshot(const std::string& from, const std::string& matching,
                                          const HubApi::SpeedProgressHandler& progressHandler);

    // Asks with a client of its own built around `token`.
    static Config whoami(const std::string& token);

    static HubApi::FileMetadata getFileMetadata(const Url& fileURL);
    static std::vector<HubApi::FileMetadata> getFileMetadata(const Repo& from, const std::vector<std::string>& matching);
    static std::vector<HubApi::FileMetadata> getFileMetadata(const std::string& from,
                                                             const std::vector<std::string>& matching);
    static std::vector<HubApi::FileMetadata> getFileMetadata(const Repo& from, const std::string& matching);
    static std::vector<HubApi::FileMetadata> getFileMetadata(const std::string& from, const std::string& matching);
};

}  // namespace hub
