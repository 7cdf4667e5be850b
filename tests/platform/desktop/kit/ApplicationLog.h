#pragma once

// What the tests and benchmarks that run the application binary read from
// its log: the file as far as it is written, and the status lines with the
// time stamps the application writes on them
// ("[Velmorand] 2026-12-13T03:38:56.522Z status: Ready").

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmorand_test {

// The file as far as it is written; empty before it exists.
std::string readWritten(const std::filesystem::path& path);

// A status line: its text and the milliseconds of its stamp within the UTC day.
struct LoggedStatus {
    std::string text;
    double stamp = 0;
};

// The first "status: <one of texts>" line that starts after `from`.
std::optional<LoggedStatus> findStatus(const std::string& log, std::size_t from, const std::vector<std::string>& texts);

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velmorand_test
