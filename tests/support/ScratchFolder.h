#pragma once

// ScratchFolder: a fresh, empty folder under the system's temporary folder
// for one test, removed with everything in it when the test ends.
//
//   ScratchFolder scratch("writers");
//   write(scratch.path / "a.json");
//   EXPECT_EQ(scratch.names(), (std::vector<std::string>{"a.json"}));
//
// The name holds the process id and a count, so tests of one program and
// programs run side by side never share a folder; one left behind by an
// earlier process of the same id is emptied first.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmorand_test {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view purpose) {
        static std::atomic<unsigned> count{0};
        path = std::filesystem::temp_directory_path() /
               ("velmorand-" + std::string(purpose) + "-" + std::to_string(::getpid()) + "-" +
                std::to_string(count++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The names of the folder's entries, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            all.push_back(entry.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    std::filesystem::path path;
};

}  // namespace velmorand_test
