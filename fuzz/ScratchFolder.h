#pragma once

// A private folder for fuzz targets that write every input to a file: on a
// memory-backed file system where there is one (each input is written and
// synced, which a disk makes slow), created once and removed at exit.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

inline std::filesystem::path scratchFolder(const std::string& name) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / ("velmorand-" + name + "-fuzz-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    // Kept for the exit handler, which may run after static objects are gone.
    static const std::string* folder = nullptr;
    if (folder != nullptr) std::abort();  // one folder per process
    folder = new std::string(pattern);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    });
    return pattern;
}

}  // namespace fuzzing
