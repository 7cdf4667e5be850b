#include "platform/base/Precondition.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void preconditionFailure(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "Fatal error: %.*s (%s:%u)\n", static_cast<int>(message.size()),
                 message.data(), where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
