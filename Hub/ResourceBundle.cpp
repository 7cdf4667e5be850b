/*
 * Finds the hub's data folder by trying candidate paths in order, and resolves named files inside
 * it. module() builds the candidates once, from the override variable and the /proc/self/exe link,
 * and keeps the first existing directory in a function-local static. resource() then joins the
 * name and extension under that folder and checks that the result is a regular file.
 */
#include "Hub/ResourceBundle.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace hub {

std::optional<std::filesystem::path> ResourceBundle::resource(std::string_view name,
                                                              std::string_view extension) const {
    const auto unsafe = [](std::string_view part) {
        return part.find('/') != std::string_view::npos ||
               part.find('\0') != std::string_view::npos;
    };
    // An empty name is refused. An empty extension is allowed and gives the bare name, so
    // ("LICENSE", "") looks for LICENSE.
    if (name.empty() || unsafe(name) || unsafe(extension)) return std::nullopt;
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    std::filesystem::path path = folder_ / file;
    // The error_code overloads turn a missing or unreadable entry into false instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> ResourceBundle::candidateFolders(
    const char* overrideValue, const std::filesystem::path& executable) {
    std::vector<std::filesystem::path> candidates;
    if (overrideValue && *overrideValue) candidates.emplace_back(overrideValue);
    if (!executable.empty()) {
        const std::filesystem::path directory = executable.parent_path();
        candidates.push_back(directory / folderName);
        candidates.push_back(directory.parent_path() / "share" / "velmorand" / folderName);
    }
    return candidates;
}

std::optional<ResourceBundle> ResourceBundle::locate(
    const std::vector<std::filesystem::path>& candidates) {
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_directory(candidate, error)) return ResourceBundle(candidate);
    }
    return std::nullopt;
}

const ResourceBundle* ResourceBundle::module() {
    // A function-local static is initialised once, thread-safely.
    static const std::optional<ResourceBundle> bundle = [] {
        std::error_code error;
        const std::filesystem::path executable =
            std::filesystem::read_symlink("/proc/self/exe", error);
        return locate(candidateFolders(std::getenv(overrideVariable),
                                       error ? std::filesystem::path() : executable));
    }();
    return bundle ? &*bundle : nullptr;
}

}  // namespace hub
