/*
 * Writes the failed precondition's message and source location to standard error as one line,
 * flushes it, then aborts the process.
 */
#include "platform/base/Precondition.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void preconditionFailure(std::string_view message, const char* file, int line) {
    std::fprintf(stderr, "Fatal error: %.*s (%s:%d)\n", static_cast<int>(message.size()),
                 message.data(), file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
