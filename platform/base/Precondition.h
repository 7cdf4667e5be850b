#pragma once

// Programming errors that must stop the program: a violated precondition
// aborts with a message in every build type, unlike assert(), so release
// builds never continue into undefined behaviour.

#include <string_view>

namespace platform {

[[noreturn]] void preconditionFailure(std::string_view message, const char* file, int line);

}  // namespace platform

// (std::source_location is not available to clang 14 with libstdc++ 12, which
// the fuzzing build uses, so the location comes from the preprocessor.)
#define VELMORAND_PRECONDITION(condition, message)                           \
    do {                                                                     \
        if (!(condition)) [[unlikely]] {                                     \
            ::platform::preconditionFailure((message), __FILE__, __LINE__);  \
        }                                                                    \
    } while (false)
