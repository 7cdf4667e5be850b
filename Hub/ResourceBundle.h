#pragma once

// The folder of data files that ships with the hub library, named
// "vadur-azevividodud_Hub.bundle" (today: the fallback tokenizer
// configurations).
//
// Where the process-wide bundle is looked for, first match wins:
//   1. the folder named by the environment variable VELMORAND_HUB_RESOURCES
//      (the bundle folder itself; for tests, packaging and relocation);
//   2. beside the executable: <dir of executable>/vadur-azevividodud_Hub.bundle
//      (the build tree puts it beside every program that needs it);
//   3. the installed layout: <dir of executable>/../share/velmorand/
//      vadur-azevividodud_Hub.bundle.
// The search runs once per process, on first use, and its answer stays.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace hub {

class ResourceBundle {
public:
    static constexpr std::string_view folderName = "vadur-azevividodud_Hub.bundle";
    static constexpr const char* overrideVariable = "VELMORAND_HUB_RESOURCES";

    explicit ResourceBundle(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // The path of the resource "<name>.<extension>" when it is a regular
    // file in the bundle; nothing otherwise. A name that could leave the
    // folder (holding "/" or NUL) names no resource.
    std::optional<std::filesystem::path> resource(std::string_view name,
                                                  std::string_view extension) const;

    // The folders searched, in order, for an override value (nullptr or
    // empty when unset) and the running executable's path.
    static std::vector<std::filesystem::path> candidateFolders(
        const char* overrideValue, const std::filesystem::path& executable);
    // The first candidate that is a directory.
    static std::optional<ResourceBundle> locate(
        const std::vector<std::filesystem::path>& candidates);

    // The process-wide bundle, or nullptr when no candidate exists.
    // Thread-safe; searched once.
    static const ResourceBundle* module();

private:
    std::filesystem::path folder_;
};

}  // namespace hub
