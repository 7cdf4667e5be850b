/*
 * Reads the application's log for tests: readWritten returns the file's content, passing a limit
 * of 64 << 20 bytes, and findStatus looks for the earliest of several status texts after a given
 * offset and turns the time stamp on that line into milliseconds within the day.
 */
#include "ApplicationLog.h"

#include <cstdio>

#include "platform/base/RegularFile.h"

namespace velmorand_test {

std::string readWritten(const std::filesystem::path& path) { return platform::readRegularFile(path, 64 << 20).content; }

std::optional<LoggedStatus> findStatus(const std::string& log, std::size_t from, const std::vector<std::string>& texts) {
    std::optional<LoggedStatus> first;
    std::size_t firstAt = std::string::npos;
    for (const auto& text : texts) {
        const std::size_t found = log.find("status: " + text + "\n", from);
        // A text found later than the earliest match so far is skipped, so among several texts the
        // one whose line comes first wins.
        if (found == std::string::npos || found > firstAt) continue;
        const std::size_t lineStart = log.rfind('\n', found) + 1;  // npos + 1 is 0
        const std::size_t time = log.find('T', lineStart);
        int hours = 0, minutes = 0;
        double seconds = 0;
        if (time == std::string::npos || time > found ||
            std::sscanf(log.c_str() + time + 1, "%d:%d:%lfZ", &hours, &minutes, &seconds) != 3)
            continue;
        firstAt = found;
        // For a stamp of 03:38:56.522 this gives ((3 * 60 + 38) * 60 + 56.522) * 1000 = 13136522
        // milliseconds.
        first = LoggedStatus{text, ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0};
    }
    return first;
}

}  // namespace velmorand_test
